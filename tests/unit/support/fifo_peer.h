#pragma once

#include <chrono>
#include <filesystem>
#include <future>

#include <fcntl.h>
#include <unistd.h>

namespace tamberlyn::testing {

// Runs `call` on another thread and tells whether it returned while nobody opened the other end
// of the named pipe `fifo`. A call still waiting after a generous while is freed by opening that
// end (`peer_flags` O_RDONLY or O_WRONLY), so a failing test ends instead of hanging.
template <typename Call> bool returns_without_a_peer(const std::filesystem::path& fifo, int peer_flags, Call call)
{
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
        return true;
    int peer = ::open(fifo.c_str(), peer_flags | O_NONBLOCK | O_CLOEXEC);
    // A reader waits on until every writer has gone; a writer must not lose its reader mid-write.
    if (peer >= 0 && peer_flags == O_WRONLY)
        ::close(peer);
    done.wait();
    if (peer >= 0 && peer_flags != O_WRONLY)
        ::close(peer);
    return false;
}

}
