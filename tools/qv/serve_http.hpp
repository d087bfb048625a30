#pragma once
// The HTTP side of qv serve: which requests reach the API or the page's
// files, the headers every answer carries, and the bounds that hold against
// a hostile client or page. It speaks HTTP/1.1 itself, on epoll, so that
// every byte a client sends is read by one strict parser
// (serve_request.hpp) and every answer, refusals included, is written by
// one writer with the same headers.
//
// - Connections are served by EVENT_THREADS event threads: an idle or
//   stalled connection costs a socket and a little memory, never a thread.
// - At most MAX_CONNECTIONS are open at once (the socket limit of the
//   process may lower it). When a new one comes and the budget is spent,
//   the connection that has waited longest for a whole request (idle, or
//   with part of one) is closed to make room: one whose request has
//   arrived (being answered, taking its answer, or waiting for its export)
//   is never chosen. A client that opens thousands of idle connections,
//   from any number of loopback addresses, only ever closes its own oldest
//   ones.
// - A request head is read strictly (serve_request.hpp) and must fit in
//   MAX_HEAD_BYTES. A refused head is answered with its status (400, 414,
//   431, 505) and the connection closed. A connection idle for
//   IDLE_TIMEOUT is closed, and so is one whose request has not fully
//   arrived REQUEST_DEADLINE after the connection opened or its last
//   answer went out (a client that sends a byte now and then), or whose
//   answer has not been taken DELIVERY_DEADLINE after it was ready.
// - Only GET and HEAD, without a body. Any other method is 405, a body
//   400, and the connection is closed after that answer with the body
//   unread, so a body is never read as a next request. Requests may be
//   pipelined; they are answered in order. No ranges: a Range header is
//   ignored, the whole answer sent. HEAD answers as GET would, without the
//   body, and keeps the connection.
// - Host must be one HostAllowlist allows (421), a request from another
//   site's page is refused (403), both before any work.
// - The page's files and the API's lists, metadata, records and bytes are
//   answered on the event threads at once. Exports (png, wav, glb, tiles)
//   run on `export_threads` workers behind a queue of at most
//   MAX_QUEUED_EXPORTS; beyond that the answer is 503 with Retry-After. An
//   export whose client has gone (closed or reset its connection) stops at
//   the next resource it reads, and its answer is dropped. Finished
//   exports are kept in an ExportCache of EXPORT_CACHE_BYTES: a HEAD of an
//   export answers from it with the length, or, not yet made, without one,
//   computing nothing.
// - Memory a burst of requests grew is given back to the system once the
//   server has been quiet for a second.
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
