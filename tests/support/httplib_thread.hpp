#pragma once
// Runs a test server's accept loop on its own thread.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tavik::testing {

// Returns once the accept loop runs (or has already ended): httplib's stop() does
// nothing before that, so a fake stopped right after it was made would never end and
// its destructor's join would hang the test.
inline std::thread listenInBackground(httplib::Server& srv) {
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread t([&srv, returned] {
    srv.listen_after_bind();
    returned->store(true);
  });
  while (!srv.is_running() && !returned->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return t;
}

}  // namespace tavik::testing
