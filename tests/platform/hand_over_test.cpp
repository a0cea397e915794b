/*
 * Checks that encode_hand_over and decode_hand_over round-trip any bytes, that every strict prefix
 * of a message decodes as a message still incomplete rather than an error, and that malformed or
 * oversized input is an error.
 */
#include "platform/linux/hand_over.h"

#include <gtest/gtest.h>

namespace murmo::platform::gtk {
namespace {

TEST(HandOver, AnyBytesComeBackAsTheyWent) {
  // The cases cover an empty argument, newlines and colons inside values, raw high bytes, an empty
  // cwd and an empty argument list.
  const HandOver cases[] = {
      {{"murmo"}, "/home/u"},
      {{"murmo", "murmo://auth/callback?code=abc"}, "/"},
      {{"murmo", "", "a:b\n5:c\n"}, ""},
      {{"murmo", "murmo://auth/callback?code=\xff\xfe", "caf\xe9"}, "/tmp/\xc3\x28"},
      {{}, "/x"},
  };
  for (const HandOver& c : cases) {
    SCOPED_TRACE(c.cwd);
    const std::string message = encode_hand_over(c);
    auto whole = decode_hand_over(message);
    // The outer result says whether decoding failed; an inner value present means a whole message,
    // an absent one means more bytes are needed.
    ASSERT_TRUE(whole && *whole) << message;
    EXPECT_EQ(**whole, c);
    // Every shorter piece is a message still on its way.
    for (std::size_t n = 0; n < message.size(); ++n) {
      auto part = decode_hand_over(std::string_view(message).substr(0, n));
      ASSERT_TRUE(part) << n << ": " << part.error().message();
      EXPECT_FALSE(*part) << n;
    }
  }
}

TEST(HandOver, WhatCannotBecomeAMessageIsAnError) {
  // A length field equal to kMaxHandOver must already be refused.
  const std::string too_long = "1\n0:\n" + std::to_string(kMaxHandOver) + ":";
  const std::string cases[] = {
      R"({"args":["murmo"],"cwd":"/"})", "x\n", "\n", "1\nx:", "1\n3:abcX", "1\n1234567890", "99999999\n", too_long,
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c.substr(0, 40));
    EXPECT_FALSE(decode_hand_over(c));
  }
  // Endless digits are no number.
  EXPECT_FALSE(decode_hand_over(std::string(kMaxHandOver + 10, '1')));
}

}  // namespace
}  // namespace murmo::platform::gtk
