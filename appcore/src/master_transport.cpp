/*
 * Wraps a TCP or RTU engine transport behind the MasterTransport interface, so the master actor
 * runs transactions without knowing which link it drives; the template pairs each transport type
 * with its transaction function, and each factory picks one pairing.
 */
#include "quelmar/app/master_transport.hpp"

namespace quelmar::app {

namespace {

template <typename Transport, auto Transaction>
class EngineTransport final : public MasterTransport {
  public:
    explicit EngineTransport(Transport transport) : transport_(std::move(transport)) {}
    boost::asio::awaitable<engine::TransactionResult> transaction(
        const modbus::Request& request) override {
        co_return co_await Transaction(transport_, request);
    }

  private:
    Transport transport_;
};

}  // namespace

std::unique_ptr<MasterTransport> make_master_transport(engine::TcpTransport transport) {
    return std::make_unique<EngineTransport<engine::TcpTransport, engine::tcp_transaction>>(
        std::move(transport));
}

std::unique_ptr<MasterTransport> make_master_transport(engine::RtuTransport transport) {
    return std::make_unique<EngineTransport<engine::RtuTransport, engine::rtu_transaction>>(
        std::move(transport));
}

}  // namespace quelmar::app
