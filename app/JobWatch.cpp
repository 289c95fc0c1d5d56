/*
 * Tracks one job's source file and progress. Start records the source's stat identity (device,
 * inode, size, modification time) and, for a regular file, holds a descriptor open so that later
 * fstat calls describe the very file being read. Stalled is fed positions over time and reports
 * one that has not risen for kStallMs. Check compares the converted seconds with the probed length
 * and, when they fall short, compares the held file now with its identity at Start. Close lets the
 * descriptor go; Start calls it first, so a watch can be reused.
 */
#include "app/JobWatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

template <class... Args>
std::string Text(const char* format, Args... args) {
  // snprintf cuts text longer than 199 characters and always ends it with a terminator.
  char text[200];
  std::snprintf(text, sizeof(text), format, args...);
  return text;
}

}  // namespace

namespace {

void Fill(const struct stat& st, bool* known, dev_t* dev, ino_t* ino, off_t* size, long long* mtimeNs) {
  *known = true;
  *dev = st.st_dev;
  *ino = st.st_ino;
  *size = st.st_size;
  *mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

CJobWatch::Identity CJobWatch::IdentityOf(const std::string& path) {
  Identity id;
  struct stat st {};
  // An empty path or a failed stat leaves known false and every field zero, so two unknown
  // identities compare equal.
  if (!path.empty() && stat(path.c_str(), &st) == 0) Fill(st, &id.known, &id.dev, &id.ino, &id.size, &id.mtimeNs);
  return id;
}

CJobWatch::Identity CJobWatch::ReadNow() const {
  Identity id;
  struct stat st {};
  // With no held descriptor (not a regular file, or open failed) the name is looked up again.
  if (m_fd < 0) return IdentityOf(m_strSource);
  if (fstat(m_fd, &st) == 0) Fill(st, &id.known, &id.dev, &id.ino, &id.size, &id.mtimeNs);
  return id;
}

void CJobWatch::Start(const std::string& source, double length, DWORD now) {
  Close();
  m_strSource = source;
  m_source = IdentityOf(source);
  // A source that is no plain file (a disc track, a stream) is judged by
  // its name alone.
  struct stat st {};
  if (m_source.known && stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    m_fd = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  m_fLength = length;
  // -1 makes the first non-negative position count as a move.
  m_fLastPosition = -1;
  m_dwLastMove = now;
}

void CJobWatch::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

bool CJobWatch::Stalled(double position, DWORD now) {
  // A sink that cannot tell gives nothing to judge by.
  if (position < 0 || position > m_fLastPosition) {
    m_fLastPosition = std::max(position, m_fLastPosition);
    m_dwLastMove = now;
    return false;
  }
  // The unsigned DWORD subtraction still gives the elapsed time when the tick count wraps.
  return now - m_dwLastMove >= kStallMs;
}

std::string CJobWatch::StallText() const {
  // Clamped to 0 when no position was ever seen.
  const double at = std::max(m_fLastPosition, 0.0);
  const unsigned seconds = kStallMs / 1000;
  if (m_fLength > 1.0)
    return Text("The conversion made no progress for %u s at %.1f s of %.1f s\n", seconds, at, m_fLength);
  return Text("The conversion made no progress for %u s at %.1f s\n", seconds, at);
}

// 2% of the length, at least 1 s: 30 s gives 1 s, and 600 s gives 12 s.
double CJobWatch::Slack(double length) { return std::max(1.0, length * 0.02); }

CJobWatch::Ending CJobWatch::Check(double converted) const {
  // An unknown position, or a length of 1 s or less, is judged whole.
  if (converted < 0 || m_fLength <= 1.0) return kWhole;
  // For example, length 600 and converted 590: 590 is at least 600 - 12 = 588, so the ending is
  // whole.
  if (converted >= m_fLength - Slack(m_fLength)) return kWhole;
  // If the file is unchanged (same device, inode, size and time), the source really is short; any
  // difference means it changed during the run.
  return ReadNow() == m_source ? kShort : kSourceChanged;
}

std::string CJobWatch::AfterReadText() const {
  // Only a file held open was read whole whatever became of its name.
  if (m_fd < 0 || !m_source.known || !(ReadNow() == m_source)) return std::string();
  const Identity named = IdentityOf(m_strSource);
  // The name still leads to the held file.
  if (named.SameFile(m_source)) return std::string();
  // If the name leads to no file, the source was removed; otherwise another file now has its name.
  return std::string("The source file was ") + (named.known ? "replaced by another file" : "removed") +
         " after it was read; the target was made from the file as it was read\n";
}

std::string CJobWatch::EndingText(Ending ending, double converted) const {
  if (ending == kSourceChanged)
    return Text("The source file changed while it was converted: it ended at %.1f s of the %.1f s expected\n",
                   converted, m_fLength);
  if (ending == kShort)
    return Text("The source ended at %.1f s of the %.1f s expected; the target holds what was converted\n",
                   converted, m_fLength);
  return std::string();
}
