#include "release_fetch.h"

#include "manifest.h"
#include "signature.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tavori {

namespace {

Status curl_ready() {
    // curl_global_init is not thread-safe on every build of libcurl, and checks may start on any
    // thread: run it exactly once.
    static std::once_flag once;
    static CURLcode result = CURLE_FAILED_INIT;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) return Error{curl_easy_strerror(result)};
    return {};
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The standard reason phrases, for a status line that carries none (HTTP/2 has none at all).
std::string_view standard_reason(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// One GET into a buffer (std::string or Bytes). The body of an answer outside 2xx is not read: the
// first chunk of it ends the transfer.
template <typename Buffer>
struct Transfer {
    CURL* curl = nullptr;
    Buffer body;
    std::string reason;  // of the last status line (a 100 Continue comes before the real one)
    bool body_started = false;
    bool refused = false;        // ended on purpose: the status was outside 2xx
    bool out_of_memory = false;  // the body did not fit

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        std::string_view line(data, size * count);
        if (line.substr(0, 5) == "HTTP/") {
            // "HTTP/1.1 404 Not Found\r\n": the phrase is everything after the code.
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
            std::size_t code = line.find(' ');
            std::size_t phrase = code == std::string_view::npos ? code : line.find(' ', code + 1);
            self->reason = phrase == std::string_view::npos ? std::string() : std::string(line.substr(phrase + 1));
            while (!self->reason.empty() && self->reason.front() == ' ') self->reason.erase(0, 1);
            while (!self->reason.empty() && self->reason.back() == ' ') self->reason.pop_back();
        }
        return size * count;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        std::size_t length = size * count;
        if (!self->body_started) {
            self->body_started = true;
            long status = 0;
            curl_easy_getinfo(self->curl, CURLINFO_RESPONSE_CODE, &status);
            if (!is_2xx(status)) {
                self->refused = true;
                return 0;
            }
            // One allocation of the announced size keeps the peak close to the package itself,
            // rather than up to twice it while a growing buffer moves. An announced size that
            // cannot be had is only a hint lost.
            curl_off_t expected = -1;
            if (curl_easy_getinfo(self->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) == CURLE_OK &&
                expected > 0) {
                try {
                    self->body.reserve(static_cast<std::size_t>(expected));
                } catch (const std::exception&) {
                }
            }
        }
        try {
            self->body.insert(self->body.end(), data, data + length);
        } catch (const std::exception&) {
            self->out_of_memory = true;
            return 0;
        }
        return length;
    }
};

struct Answer {
    long status = 0;
    std::string reason;  // the server's phrase, else the standard one, else empty
};

template <typename Buffer>
Result<Answer> get(std::string_view url, const char* accept, std::string_view running_version, FetchLimits limits,
                   Buffer& body) {
    if (auto ok = curl_ready(); !ok) return ok.error();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return Error{curl_easy_strerror(CURLE_FAILED_INIT)};
    CURL* c = curl.get();

    Transfer<Buffer> transfer;
    transfer.curl = c;
    char error_text[CURL_ERROR_SIZE] = {};
    std::string target(url);
    std::string user_agent = "tavori-updater/" + std::string(running_version);
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, accept));
    if (!headers) return Error{curl_easy_strerror(CURLE_OUT_OF_MEMORY)};

    // Certificate and host-name checks, the system's trust store, proxies from the environment and
    // no redirects are libcurl's defaults and stay as they are. The cookie engine is never enabled.
    curl_easy_setopt(c, CURLOPT_URL, target.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    // Checks run on worker threads; a resolver timeout must not arrive as a signal.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer<Buffer>::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer<Buffer>::on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl_easy_perform(c);
    Answer answer;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.reason = transfer.reason.empty() ? std::string(standard_reason(answer.status)) : transfer.reason;
    if (transfer.refused) return answer;
    if (transfer.out_of_memory) return Error{"The download does not fit into memory"};
    if (code != CURLE_OK) return Error{error_text[0] ? std::string(error_text) : curl_easy_strerror(code)};
    body = std::move(transfer.body);
    return answer;
}

}  // namespace

Result<std::optional<AvailableUpdate>> fetch_release(std::string_view manifest_url, std::string_view running_version,
                                                     InstallKind kind, const UpdateSettings& settings,
                                                     std::string_view install_path, FetchLimits limits) {
    std::string body;
    auto answer = get(manifest_url, "Accept: application/json", running_version, limits, body);
    if (!answer) return answer.error();
    return release_from_response(static_cast<int>(answer->status), body, running_version, kind, settings,
                                 install_path);
}

Result<Bytes> download(const AvailableUpdate& update, FetchLimits limits) {
    Bytes bytes;
    auto answer = get(update.download_url, "Accept: application/octet-stream", update.current_version, limits, bytes);
    if (!answer) return answer.error();
    if (!is_2xx(answer->status)) {
        std::string status = std::to_string(answer->status);
        if (!answer->reason.empty()) status += " " + answer->reason;
        return Error{"`Download request failed with status: " + status + "`"};
    }
    if (auto ok = verify(update, bytes); !ok) return ok.error();
    return bytes;
}

}  // namespace tavori
