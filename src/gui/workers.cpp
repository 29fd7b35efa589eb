#include "gui/workers.h"

#include <QApplication>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace listferry::gui {

namespace {

std::atomic<int> liveCount{0};

}  // namespace

void startWorker(std::function<void()> body) {
    liveCount.fetch_add(1);
    try {
        std::thread([body = std::move(body)]() mutable {
            {
                // The body and its captures go before the count drops, so a worker counted as
                // finished holds nothing any more.
                std::function<void()> run = std::move(body);
                run();
            }
            liveCount.fetch_sub(1);
        }).detach();
    } catch (...) {
        liveCount.fetch_sub(1);
        throw;
    }
}

int liveWorkers() { return liveCount.load(); }

int runUntilClosed(QApplication& app) {
    const int code = app.exec();
    if (liveWorkers() > 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace listferry::gui
