#include "host/startup.h"

#include <pthread.h>

#include <iostream>
#include <optional>

namespace nalvor::host {
namespace {

struct Job {
  std::function<HostConfiguration()> build;
  std::optional<HostConfiguration> result;
  std::string failure;
};

void* runJob(void* data) {
  auto* job = static_cast<Job*>(data);
  pthread_setname_np(pthread_self(), "nalvor-config");
  try {
    job->result = job->build();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

HostConfiguration buildConfigurationOnItsThread(std::function<HostConfiguration()> build) {
  Job job{std::move(build), std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_t thread;
  bool created = pthread_attr_init(&attributes) == 0 &&
                 pthread_attr_setstacksize(&attributes, kConfigurationStack) == 0 &&
                 pthread_create(&thread, &attributes, &runJob, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) throw FatalStop{"unable to create thread with 8MiB stack"};
  pthread_join(thread, nullptr);
  if (!job.result) {
    throw FatalStop{job.failure + "\nthe generated configuration failed during creation"};
  }
  return std::move(*job.result);
}

}  // namespace nalvor::host
