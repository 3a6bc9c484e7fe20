// The device-code sign-in: its start and poll answers and their bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "json/timestamp.hpp"
#include "records/account.hpp"

namespace morvanta::records {

// The answer that starts a sign-in. Unlike the standard device flow, every
// key is required here, `verification_uri_complete` and `interval` included.
struct DeviceLogin {
  std::string device_code{};
  std::string user_code{};
  std::string verification_uri{};
  std::string verification_uri_complete{};
  std::uint64_t expires_in = 0;  // seconds
  std::uint64_t interval = 0;    // seconds between polls
};

enum class DeviceTokenStatus : std::uint8_t { pending, approved };

// One answer to a poll; only `status` must be there.
struct DeviceToken {
  DeviceTokenStatus status = DeviceTokenStatus::pending;
  std::optional<std::string> token{};
  std::optional<User> user{};
  std::optional<json::Timestamp> expires_at{};
};

// The body of POST /api/auth/device; a none is written as null.
struct DeviceLoginRequest {
  std::optional<std::string> client{};
};

// The body of POST /api/auth/device/token.
struct DeviceTokenRequest {
  std::string device_code{};
};

constexpr auto describe(json::of<DeviceLogin>) {
  using R = DeviceLogin;
  using json::key;
  return json::record<R>("DeviceLogin",
      key("device_code", &R::device_code),
      key("user_code", &R::user_code),
      key("verification_uri", &R::verification_uri),
      key("verification_uri_complete", &R::verification_uri_complete),
      key("expires_in", &R::expires_in),
      key("interval", &R::interval));
}

constexpr auto describe(json::of<DeviceTokenStatus>) {
  return json::enumeration<DeviceTokenStatus>("pending", "approved");
}

constexpr auto describe(json::of<DeviceToken>) {
  using R = DeviceToken;
  using json::key;
  return json::record<R>("DeviceToken",
      key("status", &R::status),
      key("token", &R::token, json::defaulted),
      key("user", &R::user, json::defaulted),
      key("expires_at", &R::expires_at, json::defaulted));
}

constexpr auto describe(json::of<DeviceLoginRequest>) {
  return json::record<DeviceLoginRequest>("DeviceLoginRequest",
      json::key("client", &DeviceLoginRequest::client));
}

constexpr auto describe(json::of<DeviceTokenRequest>) {
  return json::record<DeviceTokenRequest>("DeviceTokenRequest",
      json::key("device_code", &DeviceTokenRequest::device_code));
}

}  // namespace morvanta::records
