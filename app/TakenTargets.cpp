/*
 * Tells whether a target name is already used, by a regular file on disk or by another job's
 * target, finds a free numbered name for it, and builds the question asking the user to replace
 * it. HasTarget and FreeTargetName compare paths through TargetKey, so a relative and an absolute
 * spelling of one file count as the same target.
 */
#include "app/TakenTargets.h"

#include <sys/stat.h>

#include <filesystem>

#include "app/PathName.h"
#include "platform/ui/MessageBox.h"

bool IsTakenTarget(const std::string& target) {
  struct stat st {};
  return !target.empty() && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string TargetKey(const std::string& path) {
  std::error_code ec;
  // When the absolute form cannot be made, the path as given is normalized instead, so a key is
  // always returned.
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return (ec ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

bool HasTarget(const std::vector<std::string>& targets, const std::string& target) {
  if (target.empty()) return false;
  const std::string key = TargetKey(target);
  for (const std::string& t : targets)
    if (!t.empty() && TargetKey(t) == key) return true;
  return false;
}

std::string FreeTargetName(const std::vector<std::string>& taken, const std::string& target, bool freeOnDisk) {
  if (!HasTarget(taken, target)) return target;
  const size_t point = PathExtensionPoint(target);
  const size_t cut = point == std::string::npos ? target.size() : point;
  struct stat st {};
  // For "clip.avi" this tries "clip (2).avi" up to "clip (999).avi"; lstat also counts a dangling
  // link as taken. When all are taken, the unchanged target is returned.
  for (int n = 2; n < 1000; ++n) {
    const std::string name = target.substr(0, cut) + " (" + std::to_string(n) + ")" + target.substr(cut);
    if (!HasTarget(taken, name) && !(freeOnDisk && ::lstat(name.c_str(), &st) == 0)) return name;
  }
  return target;
}

std::string TakenTargetsText(const std::vector<std::string>& targets) {
  // A long batch names its first files; the count says the rest.
  constexpr size_t kNamed = 10;
  std::string text = targets.size() == 1 ? "This target already exists:\n" : "These targets already exist:\n";
  for (size_t i = 0; i < targets.size() && i < kNamed; ++i) text += "    " + targets[i] + "\n";
  // Twelve targets give ten names, then "and 2 more".
  if (targets.size() > kNamed) text += "    and " + std::to_string(targets.size() - kNamed) + " more\n";
  return text;
}

int TargetMessageBox(CWnd* asker, const std::string& text, UINT style) {
  return asker && asker->GetSafeHwnd() ? asker->MessageBox(text.c_str(), "Pellomar", style) : AfxMessageBox(text, style);
}

int AskToReplace(CWnd* asker, const std::string& taken, bool plural, UINT buttons, const std::string& more) {
  const std::string question =
      taken + (plural ? "\nDo you want to replace them?" : "\nDo you want to replace it?") + more;
  // MB_DEFBUTTON2 makes No the default for both MB_YESNO and MB_YESNOCANCEL.
  return TargetMessageBox(asker, question, buttons | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
}
