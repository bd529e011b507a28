#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace nalvor::journal {

// One program run's hold on its journal, and the way to tell whether another run still lives.
// Each run has an identity of its own and a lock file named after it in the journal's runs folder,
// locked for the life of the run (flock, exclusive, on POSIX; on Windows the file is open without
// sharing). The system releases the lock when the process ends, however it ends, so a run whose
// file is unlocked or gone is no longer alive; a process id could not say that, as ids are reused.
// Checks take a shared lock (on Windows they open the file, which a live run's refuses), so two
// runs checking at once never take each other for live.
class RunLock {
 public:
  // Begins a run: a new identity and its locked file in `folder` (made, mode 0700, when missing),
  // after removing the files of runs no longer alive. On Windows the folder is owner-only.
  explicit RunLock(std::filesystem::path folder);
  // The run ends: its file is removed, then its lock released.
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  const std::string& id() const { return id_; }

  // Whether the run `id` holds its lock now. This run is alive; a run found dead has its file
  // removed, and an identity that is not one a run would take names no live run.
  bool isAlive(const std::string& id) const;

 private:
  std::filesystem::path fileOf(const std::string& id) const;
  void removeDeadRuns() const;
  // What differs between systems: taking this run's lock, releasing it, and checking another's.
  void lock(const std::filesystem::path& file);
  void unlock();
  // Whether a live run holds `file`; a dead run's file is removed.
  static bool lockedByLiveRun(const std::filesystem::path& file);

  std::filesystem::path folder_;
  std::string id_;
  // The locked file's descriptor (POSIX) or handle (Windows).
  std::intptr_t held_ = -1;
};

}  // namespace nalvor::journal
