/*
 * Checks Result, the value-or-error type the codecs return. Reading the absent side throws
 * std::bad_variant_access, and an Err wrapper marks the error even when both sides share a type.
 * Result<void, E> has an empty success, and value() on an rvalue moves the value out.
 */
#include "quelmar/modbus/result.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace quelmar::modbus {
namespace {

// Returns the error text "odd" for odd input and the half otherwise, so 8 gives 4 and 7 gives an
// error.
Result<int, std::string> half(int n) {
    if (n % 2 != 0) return Err{std::string("odd")};
    return n / 2;
}

TEST(Result, HoldsEitherTheValueOrTheError) {
    const auto good = half(8);
    ASSERT_TRUE(good.has_value());
    EXPECT_TRUE(good.ok());
    EXPECT_EQ(*good, 4);
    EXPECT_THROW((void)good.error(), std::bad_variant_access);

    const auto bad = half(7);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "odd");
    EXPECT_THROW((void)bad.value(), std::bad_variant_access);
}

TEST(Result, KeepsValueAndErrorApartWhenTheyShareAType) {
    const Result<std::string, std::string> value = std::string("fine");
    const Result<std::string, std::string> error = Err{std::string("broken")};
    EXPECT_TRUE(value.ok());
    EXPECT_EQ(value->size(), 4u);
    EXPECT_FALSE(error.ok());
    EXPECT_EQ(error.error(), "broken");
    EXPECT_NE(value, error);
}

TEST(Result, VoidSuccessCarriesNothing) {
    const Result<void, int> done;
    const Result<void, int> failed = Err{5};
    EXPECT_TRUE(done.ok());
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), 5);
}

TEST(Result, MovesOutTheValue) {
    Result<std::string, int> r = std::string(100, 'x');
    const std::string taken = std::move(r).value();
    EXPECT_EQ(taken.size(), 100u);
}

}  // namespace
}  // namespace quelmar::modbus
