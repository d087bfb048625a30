#pragma once
// The HTTP side of qv serve, on libmicrohttpd: which requests reach the API
// or the page's files, the headers every answer carries, and the bounds
// that hold against a hostile client or page.
//
// - Connections are served by four event threads (epoll): an idle or
//   stalled connection costs a socket and a little memory, never a thread.
//   At most MAX_CONNECTIONS are open at once, MAX_CONNECTIONS_PER_ADDRESS
//   from one address.
// - A request's line and headers must fit in a connection's memory
//   (CONNECTION_MEMORY): a longer header is 431, a longer URI 414. A
//   connection idle for IDLE_TIMEOUT is closed, and so is one whose request
//   has not fully arrived REQUEST_DEADLINE after the connection opened or
//   its last answer went out (a client that sends a byte now and then), or
//   whose answer has not been taken DELIVERY_DEADLINE after it was ready.
// - Only GET and HEAD, without a body. Any other method is 405, a body
//   400, and the connection is closed after that answer with the body
//   unread, so a body is never read as a next request. Requests may be
//   pipelined; they are answered in order. No ranges: a Range header is
//   ignored, the whole answer sent.
// - Host must be one HostAllowlist allows (421), a request from another
//   site's page is refused (403), both before any work.
// - The page's files and the API's lists, metadata, records and bytes are
//   answered on the event threads at once. Exports (png, wav, glb) run on
//   `export_threads` workers behind a queue of at most MAX_QUEUED_EXPORTS;
//   beyond that the answer is 503 with Retry-After. An export whose client
//   has gone (closed or reset its connection) stops at the next resource
//   it reads, and its answer is dropped. Finished exports are kept in an
//   ExportCache of EXPORT_CACHE_BYTES: a HEAD of an export answers from it
//   with the length, or, not yet made, without one, computing nothing.
// - An exception while answering is a 500; nothing a request does ends
//   the server.

#include <cstddef>
#include <memory>

#include "serve_api.hpp"
#include "serve_hosts.hpp"

namespace qv {

class HttpServer {
 public:
  /// Serves `api` on `listening_socket` (bound and listening; the server
  /// takes it over) until destroyed. Fails with a ToolError when the
  /// server cannot start.
  HttpServer(const ExplorerApi& api, int listening_socket, HostAllowlist hosts, std::size_t export_threads);
  /// Abandons the exports in progress and closes every connection.
  ~HttpServer();

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
