// The files one job writes. Each is written under a temporary name in its
// target's folder and takes the target's name only when the job keeps its
// result, so that a failed job leaves a file that had the target's name as
// it was. Every target is checked against the job's source first.
//
// The muxer's worker reserves names while the job runs; the main window
// keeps or discards them once the graph has stopped.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Whether `path` is a regular file, or none yet and then created empty.
// Opening never waits: a pipe or a device there, which would block the
// writer's own opening or never take its bytes, answers false.
bool OpenableAsRegularFile(const std::string& path);

// Whether two paths lead to the same file, whatever links or names lead
// there (device and inode).
bool IsSameFileOnDisk(const std::string& a, const std::string& b);

// How many pictures a series at `intervalMs` takes of a source `seconds`
// long, one more for a length the source gives a little short; -1 (any
// number) when the length is not known.
long SeriesPictureCount(double seconds, int intervalMs);

// How many pictures of an earlier series `folder` holds: img_1.jpg,
// img_2.jpg and on without a gap (files, or links to files). 0 for none.
// A picture of the name after a gap is no part of it: it is left alone.
long EarlierSeriesLength(const std::string& folder);

// The first picture of `folder` among the series' names 1 .. `count` (count
// negative: any number) that a series must not be written over, with the
// reason in `error`: the source itself or something other than a file
// (always), or any file there unless it belongs to the earlier series the
// user chose to `replace`. Empty when the series can be written.
std::string FirstTakenPicture(const std::string& folder, long count, const std::string& source, bool replace,
                              std::string* error);

// A signal that ends the process (SIGTERM, SIGINT, SIGHUP) removes the
// temporary files of the running jobs first. Installed once, at start-up.
void InstallTemporaryFileCleanup();

class CJobFiles {
 public:
  CJobFiles() = default;
  CJobFiles(const CJobFiles&) = delete;
  CJobFiles& operator=(const CJobFiles&) = delete;
  // Files not kept by the end are no result.
  ~CJobFiles() { Discard(); }

  // The job's source, and its size now.
  void SetSource(const std::string& source);
  // When the source has grown since the job began (a file still being
  // written): a line saying so, and what was converted (its `seconds`,
  // when known); else empty.
  std::string SourceGrowth(double seconds);
  // The user chose to replace the files that have the targets' names. Else
  // a name taken when the job keeps its files (a file that appeared while
  // it ran) keeps what was there, and the job's file goes beside it as
  // "<name> (2).<ext>" (" (3)" and so on when taken).
  void SetReplaceTargets(bool replace);
  // The temporary name to write `target` under, created empty. Empty, with
  // the reason in `error`, when the target is the source or exists as
  // something other than a regular file, or no name can be made.
  std::string Reserve(const std::string& target, std::string* error);
  // The series of `folder` that the job's pictures replace, as it is now
  // (EarlierSeriesLength). When the job keeps its pictures (done, or
  // stopped with at least one written) they take the names they replace
  // and the rest of that series goes, so that the folder holds one series;
  // what is no picture of it is never touched.
  void ReplaceSeries(const std::string& folder);
  // A picture of a series. It is written under a temporary name beside it
  // (as a movie target is) and takes its own name when whole
  // (FinishPicture): a free name then (never through a link, never over a
  // file that appeared meanwhile), or one this run wrote already. One taken
  // by a picture of the series the user chose to `replace` (ReplaceSeries)
  // takes its place only when the job keeps its files. Returns a descriptor
  // open for writing, or -1 with the reason in `error`.
  int CreatePicture(const std::string& path, bool replace, std::string* error);
  // The picture last created for `path` is written: whole, it takes its
  // name (the reason when it cannot); else its file goes.
  std::string FinishPicture(const std::string& path, bool whole);
  // Renames every temporary file over its target. Returns the text of the
  // first rename that failed (that file and the rest are removed), or "".
  std::string Keep();
  // The files of a job stopped at `seconds`: what the job wrote for a
  // movie target is kept as "<name> (stopped at N s).<ext>" beside it (a
  // part never passes for a whole target, and a file that was there stays
  // as it was); pictures take their names, as when the job is done.
  // Returns why keeping failed, or "".
  std::string KeepStopped(double seconds);
  // Removes every temporary file and every picture this run wrote.
  void Discard();
  // The files the last keeping made: each target with the name its file
  // took (the target's own, or one beside it).
  std::vector<std::pair<std::string, std::string>> Kept();

 private:
  struct File {
    std::string temp, target;
    bool existed = false;  // the target's name was taken when the job reserved it
    bool replace = false;  // a picture the user chose to write over
    int lock = -1;         // held open (and locked) while the job runs; -1: none
  };
  static void Release(File& file);
  std::string KeepAll(double stoppedAt);
  // A new temporary file beside `target`, marked for it, its descriptor
  // holding the lock in `lock`; a leftover of a killed job of that target
  // is taken back. Empty, with the reason, when none can be made. Under
  // m_lock.
  static std::string NewTemporary(const std::string& target, int* lock, std::string* error);
  // The picture being written takes its name (whole) or goes; the reason
  // when it cannot take it. Under m_lock.
  std::string FinishPending(bool whole);
  // Whether `path` is a picture of the series ReplaceSeries recorded.
  bool InReplacedSeries(const std::string& path) const;
  // Removes the pictures of the replaced series that this run did not
  // write over, each only while it is the file that was recorded. Under
  // m_lock.
  void RemoveRestOfSeries(const std::vector<std::string>& written);

  std::mutex m_lock;
  std::string m_strSource;
  long long m_sourceSize = -1;  // when the job began; -1 for no file
  std::vector<File> m_files;
  std::vector<std::string> m_written;  // pictures written under their own names
  // The picture being written under its temporary name (`existed`: a name
  // this run wrote before).
  File m_pending;
  std::vector<std::pair<std::string, std::string>> m_kept;
  bool m_bReplace = false;
  // The earlier series the pictures replace: each picture and the file it
  // was (device, inode) when the job began.
  struct SeriesPicture {
    std::string path;
    unsigned long long device, inode;
  };
  std::vector<SeriesPicture> m_series;
};
