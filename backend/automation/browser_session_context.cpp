// BrowserPortalSession: the life of the browser context. A context the
// session launched carries a close listener that reports a browser closed
// from outside to the worker (which ends a run); an attached browser has none.
// Closing a context first removes the listener, so the program's own close
// is never reported as an external one.
#include "backend/automation/browser_session.h"

#include "backend/automation/process_log.h"

namespace kestrovan {

void BrowserPortalSession::_subscribe_close() {
    _unsubscribe_close();
    if (!context_) return;
    close_subscription_ =
        context_.on_close([this](const browser::BrowserContext& closed) { _handle_context_closed(closed); });
}

void BrowserPortalSession::_unsubscribe_close() {
    if (!close_subscription_) return;
    const auto id = *close_subscription_;
    close_subscription_.reset();
    try {
        if (context_) context_.unsubscribe(id);
    } catch (const std::exception& e) {
        process_log::debug(std::string("Falha ao remover o aviso de fechamento do navegador: ") + e.what());
    }
}

void BrowserPortalSession::_pump_events() {
    if (!automation_) return;
    try {
        automation_->pump_events();
    } catch (const std::exception& e) {
        process_log::debug(std::string("Falha ao processar eventos do navegador: ") + e.what());
    }
}

void BrowserPortalSession::_handle_context_closed(const browser::BrowserContext& context) {
    // A late event of a context already given up is not news.
    if (!context_ || !(context == context_)) return;
    if (host_) {
        // The worker logs the close, asks us to forget the context
        // (close_context), reports LOGIN_STATUS false and ends a running batch.
        host_->_handle_context_closed();
    } else {
        _cleanup_context();
    }
}

void BrowserPortalSession::_cleanup_context() {
    _unsubscribe_close();
    browser::BrowserContext context = context_;
    browser::Browser attached = attached_browser_;
    context_ = {};
    page_ = {};
    attached_browser_ = {};
    attached_ = false;
    if (context) {
        try {
            context.close();
        } catch (const std::exception& e) {
            process_log::debug(std::string("Falha ao fechar contexto do navegador: ") + e.what());
        }
    }
    if (attached) {
        // Disconnects only: the user's own browser keeps running.
        try {
            attached.close();
        } catch (const std::exception& e) {
            process_log::debug(std::string("Falha ao desconectar do navegador: ") + e.what());
        }
    }
}

void BrowserPortalSession::close_context() { _cleanup_context(); }

}  // namespace kestrovan
