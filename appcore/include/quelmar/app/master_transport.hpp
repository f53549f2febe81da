#pragma once
// The one thing a master actor needs of its connection to the device: one transaction at a time.
// Offering it behind one interface lets a single actor body serve TCP and RTU masters alike.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "quelmar/engine/rtu_master.hpp"
#include "quelmar/engine/tcp_master.hpp"
#include "quelmar/engine/transport.hpp"
#include "quelmar/modbus/pdu.hpp"

namespace quelmar::app {

class MasterTransport {
  public:
    virtual ~MasterTransport() = default;
    virtual boost::asio::awaitable<engine::TransactionResult> transaction(
        const modbus::Request& request) = 0;
};

std::unique_ptr<MasterTransport> make_master_transport(engine::TcpTransport transport);
std::unique_ptr<MasterTransport> make_master_transport(engine::RtuTransport transport);

}  // namespace quelmar::app
