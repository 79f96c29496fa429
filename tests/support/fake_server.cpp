/*
 * Runs an httplib server on a background thread and answers GET requests from a table of handlers
 * that the test fills in. Each request becomes a FakeRequest, is logged and matched by its raw
 * path, and the handler's FakeReply is then turned into the httplib response. The routes, the
 * fallback, the log and the stopping flag are shared between the test and the server's threads, so
 * one mutex guards them. Shutdown has to wake delayed answers before it stops the server and joins
 * the thread.
 */
#include "tests/support/fake_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate stands as both issuer and subject because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("fake server: certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A self-signed P-256 certificate for 127.0.0.1, written as PEM files.
void write_certificate(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("fake server: key generation");
  // X.509 counts versions from zero, so 2 means v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // The start lies an hour back, so the certificate is already valid when a client connects at
  // once; it runs out 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  // Clients that connect to an IP address check it against the IP entries here, so a DNS entry
  // would not match.
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
  // The signature covers every field and extension set above, so it has to come after them.
  X509_sign(cert, key, EVP_sha256());
  FILE* c = std::fopen(cert_path.c_str(), "wb");
  FILE* k = std::fopen(key_path.c_str(), "wb");
  if (!c || !k) throw std::runtime_error("fake server: certificate files");
  PEM_write_X509(c, cert);
  PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(c);
  std::fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace

std::string FakeRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return {};
}

// Tells an absent header from one sent with an empty value; header() returns an empty string for
// both.
bool FakeRequest::has_header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

std::string FakeRequest::param(const std::string& key) const {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

struct FakeServer::Impl {
  Scheme scheme = Scheme::Http;
  TempDir dir;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex lock;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::string, Handler> routes;
  Handler any_path;  // the answer of a path without a route of its own, when set
  std::vector<FakeRequest> log;

  void handle(const httplib::Request& req, httplib::Response& res) {
    FakeRequest r;
    r.method = req.method;
    const auto q = req.target.find('?');
    // Without a "?", q is npos and substr takes the whole target; "/a?b=1" gives path "/a" and
    // query "b=1".
    r.path = req.target.substr(0, q);
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // httplib puts these four among the headers itself, so they are kept out of what the client
      // sent.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.headers.emplace_back(k, v);
    }
    for (const auto& [k, v] : req.params) r.params.emplace(k, v);
    // The handler is copied out under the lock but called after its release, so it may itself call
    // on() or requests() without a deadlock, and a slow one does not block other requests.
    Handler handler;
    {
      std::lock_guard g(lock);
      log.push_back(r);
      auto it = routes.find(r.path);
      if (it != routes.end()) handler = it->second;
      if (!handler) handler = any_path;
    }
    FakeReply reply;
    if (handler) {
      reply = handler(r);
    } else {
      reply.status = 404;
      reply.body = "not found";
      reply.content_type = "text/plain";
    }
    if (reply.delay.count() > 0) {
      // Waiting releases the lock, and the predicate ends the wait early once the destructor sets
      // stopping; a plain sleep would hold up the join for the whole delay.
      std::unique_lock g(lock);
      stopping_cv.wait_for(g, reply.delay, [&] { return stopping; });
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    // One kind of body is sent: drop goes before stream_bytes, and body is used only when neither
    // is set.
    if (reply.drop) {
      // The head promises a body that never comes: the connection closes mid-answer.
      res.set_content_provider(1000, reply.content_type,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    } else if (reply.stream_bytes > 0) {
      // Copied into the provider because httplib calls it after this method has returned and reply
      // is gone.
      const std::size_t total = reply.stream_bytes;
      res.set_chunked_content_provider(reply.content_type, [total](std::size_t offset, httplib::DataSink& sink) {
        static const std::string chunk(1 << 20, 'x');
        if (offset >= total) {
          sink.done();
          return true;
        }
        // With a total of 1500000, the first call writes 1048576 bytes, the second 451424, and the
        // third finds the offset at the total and ends the body.
        const std::size_t n = std::min(chunk.size(), total - offset);
        return sink.write(chunk.data(), n);
      });
    } else {
      res.set_content(reply.body, reply.content_type);
    }
  }
};

FakeServer::FakeServer(Scheme scheme) : impl_(std::make_unique<Impl>()) {
  impl_->scheme = scheme;
  if (scheme == Scheme::Https) {
    const std::string cert = (impl_->dir / "cert.pem").string(), key = (impl_->dir / "key.pem").string();
    write_certificate(cert, key);
    impl_->server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  // The lambdas keep a plain pointer to Impl, which stays valid because the destructor joins the
  // thread before impl_ is released.
  Impl* impl = impl_.get();
  impl_->server->Get(".*", [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); });
  // Binding here, before the thread starts, makes the port known to the caller and lets a failure
  // be thrown from the constructor.
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  for (int i = 0; i < 2000 && !impl_->server->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag is set under the lock so that a delayed answer cannot miss it between testing the
// predicate and going to sleep.
FakeServer::~FakeServer() {
  {
    std::lock_guard g(impl_->lock);
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeServer::port() const { return impl_->port; }

std::string FakeServer::root() const {
  return std::string(impl_->scheme == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string FakeServer::ca_file() const { return (impl_->dir / "cert.pem").string(); }

// A fixed reply becomes a handler that returns a copy of it for each request, so both kinds share
// one table.
void FakeServer::on(const std::string& path, FakeReply reply) {
  on(path, Handler([reply](const FakeRequest&) { return reply; }));
}

void FakeServer::on_any(FakeReply reply) {
  std::lock_guard g(impl_->lock);
  impl_->any_path = [reply](const FakeRequest&) { return reply; };
}

void FakeServer::on(const std::string& path, Handler handler) {
  std::lock_guard g(impl_->lock);
  impl_->routes[path] = std::move(handler);
}

std::vector<FakeRequest> FakeServer::requests() const {
  std::lock_guard g(impl_->lock);
  return impl_->log;
}

// A request is logged before its handler and delay run, so it counts here even while its answer is
// still pending.
std::size_t FakeServer::request_count() const {
  std::lock_guard g(impl_->lock);
  return impl_->log.size();
}

// Port 0 makes the kernel pick a free port, which getsockname reads back. Since listen() is not
// called, connections to it are refused; the result is 0 when a step fails.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

}  // namespace vantrel::testing
