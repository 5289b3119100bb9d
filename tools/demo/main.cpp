// Starts the runtime in a private install folder and registry, then lets a
// serializer work: a producer thread appends requests to one active queue,
// the handler answers each through a second queue on the same serializer,
// a queue stopped longer than its time to live delivers its items aged, and
// exit hands back what was still queued. Every trace line is printed as the
// trace library writes it.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "plat/clock.h"
#include "plat/registry.h"
#include "plat/thread.h"
#include "zan/activequeue.h"
#include "zan/install.h"
#include "zan/serializer.h"
#include "zan/trace.h"

namespace fs = std::filesystem;

namespace {

struct Request : QueueItem {
  explicit Request(int n) : number(n) {}
  int number;
};

struct Demo {
  CTrace trace{"Demo"};
  ActiveQueue requests;
  ActiveQueue answers;
};

void onRequest(void* ctx, QueueItem* item, bool aged) {
  auto* demo = static_cast<Demo*>(ctx);
  auto* r = static_cast<Request*>(item);
  if (aged) {
    demo->trace.TraceInfo("Demo", "request %d too old, dropped (thread %u)", r->number,
                          plat::currentThreadId());
    delete r;
    return;
  }
  demo->trace.TraceInfo("Demo", "request %d handled on the serializer thread %u", r->number,
                        plat::currentThreadId());
  demo->answers.putLast(r);  // ownership passes on
}

void onAnswer(void* ctx, QueueItem* item, bool aged) {
  auto* demo = static_cast<Demo*>(ctx);
  auto* r = static_cast<Request*>(item);
  demo->trace.TraceInfo("Demo", "answer %d delivered%s", r->number, aged ? " (handed back at exit)" : "");
  delete r;
}

// Prints the trace log's new lines as they appear, until told to stop.
void follow(const std::string& path, const std::atomic<bool>& stop) {
  std::ifstream in;
  std::string line;
  for (;;) {
    const bool last = stop.load();
    if (!in.is_open()) in.open(path);
    if (in.is_open()) {
      while (std::getline(in, line)) std::printf("%s\n", line.c_str());
      in.clear();
    }
    std::fflush(stdout);
    if (last) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main() {
  // A private install folder and registry, removed at the end.
  char tmpl[] = "/tmp/zandemo.XXXXXX";
  if (!::mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = tmpl;
  const fs::path install = root / "install";
  fs::create_directories(install);
  fs::copy_file(fs::path(ZAN_INSTALL_DIR) / "zantrace.so", install / "zantrace.so");
  plat::setRegistryRoot((root / "registry").string());
  {
    plat::RegKey key;
    plat::RegKey::create(plat::RegHive::LocalMachine, ZAN_PRODUCT_KEY, key);
    key.setString("InstallPath", install.string());
  }
  ::setenv("ZANTRACE_LEVEL", "3", 1);  // debug: the queues' own traces too

  std::atomic<bool> stopFollowing{false};
  std::thread follower(follow, (install / "zantrace.log").string(), std::cref(stopFollowing));

  {
    Serializer serializer;
    Demo demo;
    demo.trace.TraceInfo("Demo", "runtime started, trace library %s",
                         demo.trace.isLoaded() ? "loaded" : "missing");
    serializer.init();
    demo.requests.init(onRequest, &demo, &serializer);
    demo.answers.init(onAnswer, &demo, &serializer);
    serializer.start();

    // Requests from another thread, one every 100 ms.
    auto producer = plat::Thread::start([&] {
      for (int n = 1; n <= 5; ++n) {
        demo.trace.TraceInfo("Demo", "request %d appended on thread %u", n, plat::currentThreadId());
        demo.requests.putLast(new Request(n));
        plat::sleep(100);
      }
      return 0u;
    });
    plat::waitForSingle(*producer, 10000);

    // Requests live 500 ms; the queue stays stopped for 600 ms.
    demo.trace.TraceInfo("Demo", "requests live 500 ms; queue stopped for 600 ms");
    demo.requests.rdnSpecifiedTTL(500);
    demo.requests.stop();
    for (int n = 6; n <= 7; ++n) demo.requests.putLast(new Request(n));
    plat::sleep(600);
    demo.requests.start();
    plat::sleep(100);

    // Answers held back, then handed back by exit.
    demo.answers.stop();
    demo.requests.rdnSpecifiedTTL(0);
    demo.requests.putLast(new Request(8));
    plat::sleep(100);
    demo.trace.TraceInfo("Demo", "exit");
    demo.requests.exit();
    demo.answers.exit();
    serializer.exit();
    demo.requests.putLast(new Request(9));  // after exit: freed and traced
    demo.trace.TraceInfo("Demo", "serializer ended");
    demo.trace.Flush();
  }

  stopFollowing = true;
  follower.join();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
