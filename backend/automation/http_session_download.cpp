// The worker's HTTP session: making it from the browser's cookies, closing it,
// and one download with its log lines.
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <spdlog/spdlog.h>

#include "backend/automation/http_session.h"
#include "backend/common/formats.h"

namespace kestrovan {

namespace fs = std::filesystem;

namespace {

// The system's reason for a failed write, in the user's words when it is the disk.
std::string write_error_text(int code) {
    // Callers pass errno right after the failing fwrite or fclose; a full disk and the file-size
    // limit get a user-facing Portuguese text, any other code the system's own strerror text.
    if (code == ENOSPC) return "espaço em disco insuficiente";
    if (code == EFBIG) return "arquivo maior que o limite de tamanho de arquivo do sistema";
    return std::strerror(code);
}

// The body being written to "<target>.part".
class PartFile {
public:
    explicit PartFile(fs::path path) : path_(std::move(path)) {}
    // Destruction discards, so any return or exception in the download before commit removes the
    // .part file.
    ~PartFile() { discard(); }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Called from on_response only for a final 200 answer, so a refused answer never creates the
    // .part file; "wb" truncates a leftover .part from an earlier attempt.
    bool open(std::string& error) {
#ifdef _WIN32
        // On Windows the path's native string is wide, hence _wfopen.
        file_ = _wfopen(path_.c_str(), L"wb");
#else
        file_ = std::fopen(path_.c_str(), "wb");
#endif
        if (!file_) {
            error = "nao foi possivel criar " + path_.string() + ": " + std::strerror(errno);
            return false;
        }
        // opened_ means a file exists on disk that discard must remove; it stays true after close
        // until commit or discard.
        opened_ = true;
        return true;
    }

    bool write(const char* data, std::size_t size, std::string& error) {
        // A false return here makes on_chunk decline, so the session ends as FAILED and file_error
        // holds this text.
        if (!file_) {
            error = "dados recebidos sem arquivo aberto para " + path_.string();
            return false;
        }
        if (std::fwrite(data, 1, size, file_) != size) {
            error = "falha ao gravar " + path_.string() + ": " + write_error_text(errno);
            return false;
        }
        // Only accepted bytes are counted; the total drives the empty-body check and the speed in
        // the success line.
        bytes_ += size;
        return true;
    }

    // fclose flushes buffered data, so a full disk may show only here; with no open file it
    // returns true.
    bool close(std::string& error) {
        if (!file_) return true;
        const bool ok = std::fclose(file_) == 0;
        // file_ is cleared even when fclose failed, so discard does not close the same stream
        // again.
        file_ = nullptr;
        if (!ok) error = "falha ao gravar " + path_.string() + ": " + write_error_text(errno);
        return ok;
    }

    // Renames the finished body to `target` (replacing an older file there).
    bool commit(const fs::path& target, std::string& error) {
        std::error_code ec;
        // fs::rename replaces an existing target; on failure opened_ stays true, so the destructor
        // still removes the .part file.
        fs::rename(path_, target, ec);
        if (ec) {
            error = "falha ao renomear para " + target.string() + ": " + ec.message();
            return false;
        }
        // After the rename the .part name no longer exists, so discard has nothing left to remove.
        opened_ = false;
        return true;
    }

    // Removes what was written; nothing partial is left behind.
    void discard() {
        // A second call finds file_ null and opened_ false and does nothing; remove errors are
        // ignored through ec.
        if (file_) {
            std::fclose(file_);
            file_ = nullptr;
        }
        if (opened_) {
            std::error_code ec;
            fs::remove(path_, ec);
            opened_ = false;
        }
    }

    bool opened() const { return opened_; }
    std::uint64_t bytes() const { return bytes_; }

private:
    fs::path path_;
    std::FILE* file_ = nullptr;
    bool opened_ = false;
    std::uint64_t bytes_ = 0;
};

}  // namespace

HttpDownloader::HttpDownloader(LogFn log, CookieSource cookies, StopFlag stop, HttpSessionSettings settings,
                               std::optional<CourtHosts> hosts)
    : log_(std::move(log)),
      cookies_(std::move(cookies)),
      stop_(std::move(stop)),
      settings_(std::move(settings)),
      hosts_(std::move(hosts)) {}

HttpDownloader::HttpDownloader(LogFn log, CookieSource cookies, const std::atomic<bool>& stop_requested,
                               HttpSessionSettings settings, std::optional<CourtHosts> hosts)
    : HttpDownloader(std::move(log), std::move(cookies), [&stop_requested] { return stop_requested.load(); },
                     std::move(settings), std::move(hosts)) {}

HttpDownloader::~HttpDownloader() = default;

void HttpDownloader::_log(std::string_view level, const std::string& message) const {
    // With no log function the message is dropped.
    if (log_) log_(level, message);
}

bool HttpDownloader::is_login_address(std::string_view url) {
    // "sajcas" is matched case-sensitively, "login" in any case: ".../LOGIN.do" matches,
    // ".../SAJCAS/x" does not.
    return url.find("sajcas") != std::string_view::npos ||
           formats::to_lower_ascii(url).find("login") != std::string::npos;
}

fs::path HttpDownloader::part_path(const fs::path& save_path) {
    fs::path part = save_path;
    // The suffix is added to the whole name: "doc.pdf" gives "doc.pdf.part".
    part += ".part";
    return part;
}

bool HttpDownloader::_init_http_session() {
    try {
        std::optional<std::vector<CookieRecord>> browser_cookies;
        // Without a cookie source the cookies stay absent and are reported as a missing browser
        // context.
        if (cookies_) browser_cookies = cookies_();
        if (!browser_cookies) {
            _log(level::WARNING, "[HTTP] Contexto do browser nao disponivel");
            return false;
        }
        const CourtHosts& hosts = hosts_ ? *hosts_ : court_hosts();
        std::vector<CookieRecord> court;
        for (const auto& cookie : *browser_cookies) {
            if (_is_court_cookie(cookie, hosts)) court.push_back(cookie);
        }
        if (court.empty()) {
            _log(level::WARNING, "[HTTP] Nenhum cookie e-SAJ encontrado");
            return false;
        }
        // The old session is dropped only once court cookies are in hand; if the new session's
        // constructor then throws, has_session() is false afterwards.
        if (session_) {
            try {
                session_.reset();
            } catch (const std::exception& e) {
                spdlog::debug("[HTTP] Falha ao fechar sessao anterior: {}", e.what());
            }
        }
        session_ = std::make_unique<HttpSession>(court, settings_);
        _log(level::SUCCESS, "[HTTP] Sessao HTTP inicializada com " + std::to_string(session_->cookie_count()) +
                                 " cookies");
        return true;
    } catch (const std::exception& e) {
        _log(level::ERROR, std::string("[HTTP] Erro ao inicializar sessao: ") + e.what());
        return false;
    }
}

void HttpDownloader::_close_http_session() {
    if (!session_) return;
    try {
        session_.reset();
        _log(level::DEBUG, "[HTTP] Sessao HTTP fechada");
    } catch (const std::exception& e) {
        spdlog::debug("[HTTP] Falha ao fechar sessao: {}", e.what());
    }
}

bool HttpDownloader::_download_via_http(const std::string& url, const fs::path& save_path,
                                        const std::optional<std::string>& referer,
                                        content_check::Expected expected) {
    try {
        // A failed first attempt has already been logged by _init_http_session.
        if (!session_) {
            _log(level::DEBUG, "[HTTP] Sessao nao inicializada, tentando inicializar...");
            if (!_init_http_session()) return false;
        }
        // An address of the login page is an expired session whatever it answers.
        if (is_login_address(url)) {
            _log(level::WARNING, "[HTTP] Sessao expirada, redirecionado para login");
            return false;
        }

        // Timing starts before the request, so the reported seconds include connecting and
        // redirects.
        const auto started = std::chrono::steady_clock::now();
        // Lives on the stack: any return before commit, including unwinding from an exception,
        // removes the .part file.
        PartFile part(part_path(save_path));
        bool expired = false;
        std::string file_error;
        // Runs once for the final answer before any body byte: a login address sets expired, a
        // non-200 status refuses with no file made, and an open failure refuses with file_error
        // set.
        const auto on_response = [&](const HttpSession::Response& response) {
            if (is_login_address(response.final_url)) {
                expired = true;
                return false;
            }
            if (response.status != 200) return false;
            return part.open(file_error);
        };
        const auto on_chunk = [&](const char* data, std::size_t size) { return part.write(data, size, file_error); };

        HttpSession::Result result = session_->get(url, referer, on_response, on_chunk, stop_);
        // Only a complete body is closed here, because fclose's flush can still fail; that failure
        // is turned into FAILED so its disk reason is logged below.
        if (result.outcome == HttpSession::Outcome::COMPLETE && !part.close(file_error)) {
            result.outcome = HttpSession::Outcome::FAILED;
        }

        switch (result.outcome) {
            case HttpSession::Outcome::COMPLETE:
                break;
            case HttpSession::Outcome::REFUSED:
                // Order of causes: login redirect first, then a failure to create the .part file,
                // else a plain non-200 status logged only at DEBUG, e.g. "Status 404 para <url>".
                if (expired) {
                    _log(level::WARNING, "[HTTP] Sessao expirada, redirecionado para login");
                } else if (!file_error.empty()) {
                    _log(level::ERROR, "[HTTP] Erro no download: " + file_error);
                } else {
                    _log(level::DEBUG,
                         "[HTTP] Status " + std::to_string(result.response.status) + " para " + url);
                }
                return false;
            case HttpSession::Outcome::STOPPED:
                // A stop goes only to the debug log, not to the worker's log.
                spdlog::debug("[HTTP] Download interrompido a pedido: {}", save_path.filename().string());
                return false;
            case HttpSession::Outcome::TIMEOUT:
                _log(level::ERROR, "[HTTP] Timeout no download: " + url);
                return false;
            case HttpSession::Outcome::FAILED:
                _log(level::ERROR,
                     "[HTTP] Erro no download: " + (file_error.empty() ? result.error : file_error));
                return false;
        }

        // An empty body is no download: nothing is put under the target name
        // (an earlier file there stays as it was).
        if (part.bytes() == 0) {
            part.discard();
            _log(level::ERROR, "[HTTP] Arquivo vazio ou nao salvo: " + save_path.string());
            return false;
        }
        // The body must be what the caller asked for: an error or login page
        // served under the file's address is no download.
        const content_check::Verdict verdict = content_check::check_file(part_path(save_path), expected);
        if (!verdict.ok) {
            part.discard();
            _log(level::WARNING, "[HTTP] Download recusado (" + save_path.filename().string() + "): " + verdict.problem);
            return false;
        }
        if (!part.commit(save_path, file_error)) {
            _log(level::ERROR, "[HTTP] Erro no download: " + file_error);
            return false;
        }
        std::error_code ec;
        // The size is checked again under the target name after the rename.
        const auto size_on_disk = fs::file_size(save_path, ec);
        if (ec || size_on_disk == 0) {
            _log(level::ERROR, "[HTTP] Arquivo vazio ou nao salvo: " + save_path.string());
            return false;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Megabytes here are 1048576 bytes: 3145728 bytes in 2.0 s gives "3.0MB em 2.0s, 1.5MB/s";
        // zero elapsed time gives speed 0.
        const double megabytes = static_cast<double>(part.bytes()) / 1048576.0;
        const double speed = seconds > 0 ? megabytes / seconds : 0.0;
        _log(level::SUCCESS, "[HTTP] Download: " + save_path.filename().string() + " (" +
                                 formats::one_decimal(megabytes) + "MB em " + formats::one_decimal(seconds) +
                                 "s, " + formats::one_decimal(speed) + "MB/s)");
        return true;
    } catch (const std::exception& e) {
        _log(level::ERROR, std::string("[HTTP] Erro no download: ") + e.what());
        return false;
    }
}

}  // namespace kestrovan
