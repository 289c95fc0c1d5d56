// Targets whose names are taken already, by a file or by another job, and
// the one question that asks the user whether to replace them.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Wnd.h"

// A target whose name a file has already (one a job would replace).
bool IsTakenTarget(const std::string& target);
// The name under which two paths of one target compare equal (absolute,
// without "." and ".." steps).
std::string TargetKey(const std::string& path);
// Whether `targets` holds `target` under one of its names.
bool HasTarget(const std::vector<std::string>& targets, const std::string& target);
// `target` when no target of `taken` is it, else the first of
// "<name> (2).<ext>", " (3)" and on that none is, nor (`freeOnDisk`) any
// file: so that two jobs never write one file.
std::string FreeTargetName(const std::vector<std::string>& taken, const std::string& target, bool freeOnDisk);
// "These targets already exist:" and their names, one a line.
std::string TakenTargetsText(const std::vector<std::string>& targets);

// A message box about targets: it belongs to `asker`, or to the main
// window when the asker has no window. Returns the button pressed.
int TargetMessageBox(CWnd* asker, const std::string& text, UINT style);

// Asks whether what `taken` describes (one thing, or more when `plural`)
// may be replaced: the description, "Do you want to replace it?" (them)
// and `more`, with No as the default button; `buttons` is MB_YESNO or
// MB_YESNOCANCEL.
int AskToReplace(CWnd* asker, const std::string& taken, bool plural, UINT buttons = MB_YESNO,
                 const std::string& more = std::string());
