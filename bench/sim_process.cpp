/*
 * Holds the pieces the benchmarks share for working with a simulator in another process. A
 * benchmark's main wraps its work in reportingFailure, so an Error thrown by argument reading,
 * file reading or the control channel becomes a message and exit code 1. SimulatorControl keeps
 * one blocking connection and pairs a written line with one answer line, so commands on it must
 * not overlap.
 */
#include "sim_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/error.h"

namespace nalvor::bench {

std::map<std::string, std::string> namedArguments(int argc, char** argv) {
  std::map<std::string, std::string> given;
  // Steps by pairs and stops where no value follows: with "--port 1 --ca" the lone "--ca" is
  // dropped. A repeated name keeps its last value.
  for (int i = 1; i + 1 < argc; i += 2) given[argv[i]] = argv[i + 1];
  return given;
}

int reportingFailure(const char* program, const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::cerr << program << ": " << e.what() << std::endl;
    return 1;
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw Error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

SimulatorControl::SimulatorControl(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw Error("cannot reach the simulator's control channel");
  }
}

SimulatorControl::~SimulatorControl() { ::close(fd_); }

std::string SimulatorControl::command(const std::string& line) {
  std::string out = line + "\n";
  if (::write(fd_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
    throw Error("the control channel refused a command");
  }
  std::string answer;
  char c = 0;
  while (::read(fd_, &c, 1) == 1 && c != '\n') answer.push_back(c);
  // A channel closed early ends the read loop too; without the success mark the partial or empty
  // answer is thrown as an error.
  if (answer.find("\"ok\":true") == std::string::npos) throw Error("control: " + answer);
  return answer;
}

}  // namespace nalvor::bench
