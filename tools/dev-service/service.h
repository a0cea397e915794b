// The stand-in service's HTTP side on 127.0.0.1: every endpoint the program
// calls, checked the way the program sends them. Handlers run on the server's
// threads; start and stop from one thread.
#pragma once

#include <memory>
#include <string>

#include "accounts.h"
#include "recognizer.h"

namespace httplib {
class Server;
}

namespace devsvc {

class DevService {
 public:
  DevService(std::unique_ptr<AccountBook> accounts, std::unique_ptr<Recognizer> recognizer);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  // Binds 127.0.0.1:`port` (0: a free one); the port bound, or an error.
  murmo::Result<int> bind(int port);
  // Serves until stop(); blocks.
  void serve();
  void stop();

 private:
  void routes();
  std::unique_ptr<AccountBook> accounts_;
  std::unique_ptr<Recognizer> recognizer_;
  std::unique_ptr<httplib::Server> server_;
};

}  // namespace devsvc
