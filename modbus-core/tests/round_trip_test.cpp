/*
 * Feeds random but well-formed traffic through every codec and checks that each comes back
 * unchanged. Generator draws a request within the spec quantity limits, then a reply a device
 * could give to that very request. The test encodes and decodes the request, the reply and an MBAP
 * frame around the request PDU, in that order. The fixed seed makes a failing iteration repeat on
 * every run, and the printed request names it.
 */
#include <gtest/gtest.h>

#include <random>

#include "quelmar/modbus/frame.hpp"
#include "quelmar/modbus/overloaded.hpp"
#include "quelmar/modbus/pdu.hpp"
#include "support.hpp"

namespace quelmar::modbus {
namespace {

// Random requests within the limits a master may send, and the replies a device may give.
class Generator {
  public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    Request request() {
        // between is inclusive at both ends, so each of the eight request kinds has an equal
        // chance.
        switch (between(0, 7)) {
            case 0:
                return read<Request::ReadCoils>(2000);
            case 1:
                return read<Request::ReadDiscreteInputs>(2000);
            case 2:
                return read<Request::ReadHoldingRegisters>(125);
            case 3:
                return read<Request::ReadInputRegisters>(125);
            case 4:
                return Request::WriteSingleCoil{word(), coin()};
            case 5:
                return Request::WriteSingleRegister{word(), word()};
            case 6: {
                // Quantities stay within the ranges encode_request accepts, so the test's
                // assertion that encoding succeeds holds; 1968 is the top of the 0x0F range that
                // RequestError reports.
                const auto n = between(1, 1968);
                return Request::WriteMultipleCoils{start_for(n), bits(n)};
            }
            default: {
                const auto n = between(1, 123);
                return Request::WriteMultipleRegisters{start_for(n), words(n)};
            }
        }
    }

    Response reply_to(const Request& request) {
        // About one reply in ten is an exception; any code byte, known or not, goes through
        // ExceptionCode::from_wire, so Other codes are exercised too.
        if (between(0, 9) == 0) {
            return Response::Exception{
                request.function_code(),
                ExceptionCode::from_wire(static_cast<std::uint8_t>(between(0, 255)))};
        }
        // Reads get exactly as many bits or words as the request asked for, since the decoder
        // checks the byte count against the request's quantity; writes echo the request's address
        // and value, or its start and count.
        return std::visit(Overloaded{
                              [&](const Request::ReadCoils& r) -> Response {
                                  return Response::ReadCoils{bits(r.qty)};
                              },
                              [&](const Request::ReadDiscreteInputs& r) -> Response {
                                  return Response::ReadDiscreteInputs{bits(r.qty)};
                              },
                              [&](const Request::ReadHoldingRegisters& r) -> Response {
                                  return Response::ReadHoldingRegisters{words(r.qty)};
                              },
                              [&](const Request::ReadInputRegisters& r) -> Response {
                                  return Response::ReadInputRegisters{words(r.qty)};
                              },
                              [](const Request::WriteSingleCoil& w) -> Response {
                                  return Response::WriteSingleCoil{w.addr, w.on};
                              },
                              [](const Request::WriteSingleRegister& w) -> Response {
                                  return Response::WriteSingleRegister{w.addr, w.value};
                              },
                              [](const Request::WriteMultipleCoils& w) -> Response {
                                  return Response::WriteMultipleCoils{
                                      w.start, static_cast<std::uint16_t>(w.values.size())};
                              },
                              [](const Request::WriteMultipleRegisters& w) -> Response {
                                  return Response::WriteMultipleRegisters{
                                      w.start, static_cast<std::uint16_t>(w.values.size())};
                              },
                          },
                          request);
    }

    // Public so the test can draw a transaction id and unit id for the frame.
    std::uint16_t word() { return static_cast<std::uint16_t>(between(0, 0xFFFF)); }
    std::uint8_t byte() { return static_cast<std::uint8_t>(between(0, 0xFF)); }

  private:
    template <class Read>
    Request read(int max) {
        const auto n = between(1, max);
        return Read{start_for(n), static_cast<std::uint16_t>(n)};
    }

    int between(int low, int high) { return std::uniform_int_distribution(low, high)(rng_); }
    bool coin() { return between(0, 1) == 1; }
    // Keeps start + n within 65536 addresses: for n = 2000 the start is at most 63536, one below
    // the first start that reports AddressOverflow.
    std::uint16_t start_for(int n) { return static_cast<std::uint16_t>(between(0, 65536 - n)); }

    std::vector<bool> bits(int n) {
        std::vector<bool> values(static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = coin();
        return values;
    }
    std::vector<std::uint16_t> words(int n) {
        std::vector<std::uint16_t> values(static_cast<std::size_t>(n));
        for (auto& v : values) v = word();
        return values;
    }

    std::mt19937 rng_;
};

TEST(RoundTrip, RequestsRepliesAndFramesComeBackAsSent) {
    Generator gen(20261214);
    // Every check uses ASSERT, so a pass stops at its first failure and the loop ends there.
    for (int i = 0; i < 20000; ++i) {
        const Request request = gen.request();
        const auto pdu = encode_request(request);
        ASSERT_TRUE(pdu.ok()) << ::testing::PrintToString(request);
        ASSERT_EQ(decode_request(*pdu), request);

        const Response reply = gen.reply_to(request);
        const Bytes answer = encode_response(reply);
        ASSERT_EQ(decode_response(request, answer), reply) << ::testing::PrintToString(request);

        const std::uint16_t transaction_id = gen.word();
        const std::uint8_t unit_id = gen.byte();
        const auto frame = encode_mbap(transaction_id, unit_id, *pdu);
        // The decoder must report the whole frame consumed, frame.size(), along with the ids and
        // PDU it was given.
        ASSERT_EQ(
            decode_mbap(frame),
            (MbapOutcome{MbapDecoded{MbapFrame{transaction_id, unit_id, *pdu}, frame.size()}}));
    }
}

}  // namespace
}  // namespace quelmar::modbus
