#pragma once
#include <functional>
#include <map>
#include <string>

// What the benchmarks that run against nalvor-sim in another process share.
namespace nalvor::bench {

// The program's "--name value" pairs.
std::map<std::string, std::string> namedArguments(int argc, char** argv);

// Runs a benchmark's body; a failure is printed after the program's name and exits with 1.
int reportingFailure(const char* program, const std::function<int()>& body);

std::string readFile(const std::string& path);

// CPU time of this process, in seconds.
double processCpuSeconds();

// The simulator's line-based control channel on loopback: one command at a time, each waiting
// for its answer.
class SimulatorControl {
 public:
  explicit SimulatorControl(int port);
  ~SimulatorControl();
  SimulatorControl(const SimulatorControl&) = delete;
  SimulatorControl& operator=(const SimulatorControl&) = delete;

  // The answer; throws nalvor::Error unless it reports success.
  std::string command(const std::string& line);

 private:
  int fd_;
};

}  // namespace nalvor::bench
