#pragma once
// Base URLs of model services: the one normal form every endpoint, key account and
// request is derived from, and the request URLs built on it.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavik::ai {

// The base URL of the default model service and its default model id.
inline constexpr std::string_view kDefaultBaseURL = "https://api.deepseek.com/v1";
inline constexpr std::string_view kDefaultModel = "deepseek-flash";

// Lower-cased scheme and host, default port dropped, trailing "/" removed. Plain HTTP
// only for the local machine: a key sent to another host must not travel in clear text.
Result<std::string> NormalizeBaseURL(std::string_view raw);

// "localhost" or a loopback address (127.0.0.0/8, ::1, IPv4-mapped loopback); the name
// without brackets.
bool isLoopbackHost(std::string_view host);
// True when the (normalised) base URL names the local machine.
bool isLoopbackURL(std::string_view url);
// The host name of a URL, lower case and without brackets; "" when it has none.
std::string urlHost(std::string_view url);

std::string chatURL(std::string_view base);
std::string modelsURL(std::string_view base);

}  // namespace tavik::ai
