#pragma once
#include <filesystem>
#include <string>

namespace nalvor::journal {

// One program run's hold on its journal, and the way to tell whether another run still lives.
// Each run has an identity of its own and a lock file named after it in the journal's runs folder,
// locked (flock, exclusive) for the life of the run. The kernel releases the lock when the process
// ends, however it ends, so a run whose file is unlocked or gone is no longer alive; a process id
// could not say that, as ids are reused. Checks take a shared lock, so two runs checking at once
// never take each other for live.
class RunLock {
 public:
  // Begins a run: a new identity and its locked file in `folder` (made, mode 0700, when missing),
  // after removing the files of runs no longer alive.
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

  std::filesystem::path folder_;
  std::string id_;
  int fd_ = -1;
};

}  // namespace nalvor::journal
