/*
 * Decides whether a request names this server and comes from its own page. split_host parses a
 * Host value into name and port, HostAllowlist::allows demands the listening port and then a
 * loopback name or one of the stored extra names, and is_own_page checks every copy of
 * Sec-Fetch-Site and Origin. Names are lower-cased on both sides before comparing.
 */
#include "serve_hosts.hpp"

#include <algorithm>
#include <charconv>

#include <arpa/inet.h>

namespace qv {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

/// A Host value split into its name and port ("[::1]:8080" gives "[::1]"
/// and 8080, "localhost" gives port 80); nothing when the port is malformed.
std::optional<std::pair<std::string_view, std::uint16_t>> split_host(std::string_view host) {
  std::size_t name_end = host.size();
  if (host.starts_with('[')) {
    name_end = host.find(']');
    if (name_end == std::string_view::npos) return std::nullopt;
    ++name_end;
  } else {
    // With no colon, find gives npos and min keeps the whole value; an unbracketed IPv6 such as
    // "::1" leaves an empty name, which allows refuses.
    name_end = std::min(host.find(':'), host.size());
  }
  const auto name = host.substr(0, name_end);
  auto rest = host.substr(name_end);
  if (rest.empty()) return std::pair{name, std::uint16_t{80}};
  if (!rest.starts_with(':')) return std::nullopt;
  rest.remove_prefix(1);
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  // "localhost:" leaves rest empty and is refused; from_chars reports an error above 65535, and
  // more than five digits are refused even when they are leading zeros.
  if (rest.empty() || rest.size() > 5 || ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return std::pair{name, port};
}

}  // namespace

bool is_loopback_name(std::string_view name) {
  const auto text = lower(name);
  if (text == "localhost" || text == "[::1]") return true;
  // inet_pton takes exactly four decimal numbers, so "127.1" or
  // "127.0.0.1.evil.example" are names, not addresses.
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

HostAllowlist::HostAllowlist(std::uint16_t port, const std::vector<std::string>& extra) : port_(port) {
  for (const auto& name : extra) {
    // An IPv6 address is named in brackets in a Host.
    const bool ipv6 = name.find(':') != std::string::npos && !name.starts_with('[');
    // Stored lower-cased and bracketed ("::1" becomes "[::1]") to match what split_host and lower
    // give in allows.
    names_.push_back(lower(ipv6 ? "[" + name + "]" : name));
  }
}

bool HostAllowlist::allows(std::string_view host) const {
  const auto split = split_host(host);
  if (!split || split->second != port_ || split->first.empty()) return false;
  const auto name = split->first;
  return is_loopback_name(name) || std::ranges::find(names_, lower(name)) != names_.end();
}

bool is_own_page(std::span<const std::string_view> sec_fetch_sites, std::span<const std::string_view> origins,
                 std::string_view host) {
  // The Host, port included, is compared lower-cased; a header that is absent gives an empty span,
  // which all_of accepts.
  const auto own_origin = lower("http://" + std::string(host));
  return std::ranges::all_of(sec_fetch_sites, [](std::string_view site) { return site == "same-origin" || site == "none"; }) &&
         std::ranges::all_of(origins, [&](std::string_view origin) { return lower(origin) == own_origin; });
}

}  // namespace qv
