// Runs a callable in a forked child process that ends with _exit(0); the parent goes on at once
// and never waits for it. Whoever owns the process reaps the child.
#ifndef KOVALUMO_COMMON_SDK_TASK_H_
#define KOVALUMO_COMMON_SDK_TASK_H_

#include <cxxabi.h>
#include <unistd.h>

#include <exception>
#include <functional>

#include "common/error.h"
#include "common/log.h"
#include "kova/core.h"

namespace kovalumo::sdk {

class TaskBase {
 public:
  virtual ~TaskBase() {}
  // Parent: true when the child was started, false when the fork failed. The child never returns.
  virtual bool DoTask(std::function<void()> task) = 0;
};

class ForkTask : public TaskBase {
 public:
  explicit ForkTask(int fork_arg) : fork_arg_(fork_arg), pid_(0) {}
  ~ForkTask() override {}

  bool DoTask(std::function<void()> task) override {
    pid_ = KLIBCProcForkEx(fork_arg_);
    if (pid_ > 0) return true;
    if (pid_ < 0) {
      KOVALUMO_LOG_ERR("Failed to fork");
      return false;
    }
    // The child is a copy of a worker in the middle of a call: it must never unwind into the
    // host, nor run the destructors and exit handlers that belong to the parent.
    try {
      task();
    } catch (const Error& e) {
      KOVALUMO_LOG_ERR("Failed to execute, %d %s", static_cast<int>(e.code()), e.reason().c_str());
    } catch (const std::exception& e) {
      KOVALUMO_LOG_ERR("Failed to execute, %s", e.what());
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      KOVALUMO_LOG_ERR("Failed to execute");
    }
    _exit(0);
  }

 private:
  int fork_arg_;
  int pid_;
};

}  // namespace kovalumo::sdk

#endif  // KOVALUMO_COMMON_SDK_TASK_H_
