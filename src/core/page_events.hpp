#pragma once
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "core/emission_buffer.hpp"

namespace quelmar::shell {

// The shell's event emission as the backend sees it: hands one event to every listener of the
// page, and waits while the page is behind.
class PageEvents {
  public:
    virtual ~PageEvents() = default;
    virtual boost::asio::awaitable<void> emit(std::string event, std::string payload_json) = 0;
};

// Queues `event` in `buffer`, waiting (without blocking a thread) until there is room; calls
// `start_flush` when the buffer asks for a flush to be started.
boost::asio::awaitable<void> push_when_room(EmissionBuffer& buffer, std::string event,
                                            std::string payload_json,
                                            std::function<void()> start_flush);

}  // namespace quelmar::shell
