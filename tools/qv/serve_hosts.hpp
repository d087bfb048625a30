#pragma once
// Which Host a request to qv serve may name, and which pages may ask it.
//
// A web page elsewhere can point a DNS name of its own at 127.0.0.1 (DNS
// rebinding) and then read the server as its own origin. Such a request
// carries the page's name in Host, so the server answers only to the names
// it is known by, each with the port it listens on:
//   - localhost, [::1] and any IPv4 address of 127.0.0.0/8 written as four
//     decimal numbers (127.0.0.1, 127.1.2.3; not 127.attacker.example);
//   - listening elsewhere (--bind), also the bound address and the names
//     given with --allow-host.
// Names compare without regard to case; a Host without a port names port 80.
//
// Requests a browser sends on behalf of another site's page (a form, an
// image, a no-cors fetch) carry `Sec-Fetch-Site` other than same-origin or
// none, or an `Origin` other than the server's own; they are refused before
// any work is done, since that page could not read the answer anyway.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class HostAllowlist {
 public:
  /// The loopback names and `extra` (the bound address, --allow-host names),
  /// on `port`.
  HostAllowlist(std::uint16_t port, const std::vector<std::string>& extra);

  /// True when a Host header's value names this server.
  bool allows(std::string_view host) const;

 private:
  std::uint16_t port_;
  std::vector<std::string> names_;  ///< lower case
};

/// True for an address a Host may name as a loopback host: "localhost",
/// "[::1]", or an IPv4 literal in 127.0.0.0/8.
bool is_loopback_name(std::string_view name);

/// True when a request from a browser page may be worked on: every
/// Sec-Fetch-Site it carries is same-origin or none, and every Origin is
/// "http://" followed by the request's own Host. Both are usually absent or
/// sent once; a client that repeats one is judged by all its copies, so a
/// foreign value is refused wherever it stands.
bool is_own_page(std::span<const std::string_view> sec_fetch_sites, std::span<const std::string_view> origins,
                 std::string_view host);

}  // namespace qv
