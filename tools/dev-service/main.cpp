// murmo-dev-service: a local stand-in of the transcription service for
// development and tests. Listens on 127.0.0.1 only.
//
//   murmo-dev-service [--port N] [--accounts FILE] [--state FILE] [--grammar FILE.jsgf] [--model-dir DIR]
//
// With --state, the accounts registered, the tokens handed out and the usage
// are kept in FILE and outlast the process.
//
// Prints "dev-service: listening on http://127.0.0.1:<port>" once it serves,
// and stops on SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "service.h"

#ifndef DEVSVC_MODEL_DIR
#define DEVSVC_MODEL_DIR "/usr/share/pocketsphinx/model/en-us"
#endif
#ifndef DEVSVC_DEFAULT_ACCOUNTS
#define DEVSVC_DEFAULT_ACCOUNTS "accounts.json"
#endif

namespace {

int usage(const char* why) {
  std::fprintf(stderr,
               "murmo-dev-service: %s\n"
               "usage: murmo-dev-service [--port N] [--accounts FILE] [--state FILE] [--grammar FILE.jsgf] "
               "[--model-dir DIR]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string accounts_file = DEVSVC_DEFAULT_ACCOUNTS;
  std::string state_file;
  devsvc::RecognizerOptions recognizer{DEVSVC_MODEL_DIR, std::nullopt};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage("every option takes a value");
    std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      long p = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || p < 0 || p > 65535) return usage("--port takes a number from 0 to 65535");
      port = static_cast<int>(p);
    } else if (arg == "--accounts") {
      accounts_file = value;
    } else if (arg == "--state") {
      state_file = value;
    } else if (arg == "--grammar") {
      recognizer.grammar = value;
    } else if (arg == "--model-dir") {
      recognizer.model_dir = value;
    } else {
      return usage("unknown option");
    }
  }

  // The server's threads inherit this mask, so only the waiter below sees the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto book = devsvc::AccountBook::from_file(accounts_file);
  if (!book) {
    std::fprintf(stderr, "murmo-dev-service: %s\n", book.error().message().c_str());
    return 1;
  }
  if (!state_file.empty()) {
    if (auto kept = (*book)->keep_state_in(state_file); !kept) {
      std::fprintf(stderr, "murmo-dev-service: %s\n", kept.error().message().c_str());
      return 1;
    }
  }
  auto rec = devsvc::Recognizer::open(recognizer);
  if (!rec) {
    std::fprintf(stderr, "murmo-dev-service: %s\n", rec.error().message().c_str());
    return 1;
  }
  devsvc::DevService service(std::move(*book), std::move(*rec));
  auto bound = service.bind(port);
  if (!bound) {
    std::fprintf(stderr, "murmo-dev-service: %s\n", bound.error().message().c_str());
    return 1;
  }
  std::thread waiter([&service, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    service.stop();
  });
  std::printf("dev-service: listening on http://127.0.0.1:%d\n", *bound);
  std::fflush(stdout);
  service.serve();
  // serve() also ends when the socket fails; wake the waiter then.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}
