/*
 * Starts the simulated portal and gives the engine a configuration of its own. start_demo_portal
 * starts the server, exports its environment variables and reloads the court hosts, picks or
 * creates the work folder, seeds backend/config.ini from the program's file when one exists, and
 * writes URL sections that address the server. DemoPortal owns the server and the folder; its
 * destructor stops the server and removes the folder only when the demo created it.
 */
#include "demo/demo_portal.h"

#include <stdexcept>
#include <system_error>

#include "backend/automation/config_manager.h"
#include "backend/automation/court_hosts.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace kestrovan::demo {

namespace fs = std::filesystem;

namespace {

// Turns a failed set_env into an exception, so start_demo_portal stops before reloading the court
// hosts with some variables missing.
void set_environment(const std::string& name, const std::string& value) {
    if (!platform::set_env(name, value)) throw std::runtime_error("não foi possível definir " + name);
}

fs::path new_work_folder() {
    try {
        return platform::make_unique_folder("kestrovan_demo_");
    } catch (const fs::filesystem_error&) {
        throw std::runtime_error("não foi possível criar a pasta temporária da demonstração");
    }
}

}  // namespace

DemoPortal::~DemoPortal() {
    // server_ is null when making the server threw; the destructor still runs then, because demo
    // already owns the object.
    if (server_) server_->stop();
    // A caller-given work folder is kept; errors are swallowed because a destructor must not
    // throw.
    if (remove_folder_ && !folder_.empty()) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
}

std::string DemoPortal::description() const {
    std::string text = "portal simulado em " + server_->address() + " (e-SAJ: " + server_->esaj_portal_url() +
                       ", eproc: " + server_->eproc_base_url() + ")";
    text += logged_in_ ? "; sessão já iniciada, sem login"
                       : "; no login do portal simulado qualquer usuário e senha são aceitos";
    return text;
}

std::unique_ptr<DemoPortal> start_demo_portal(const DemoOptions& options) {
    // Plain new because the constructor is private; std::make_unique could not reach it.
    std::unique_ptr<DemoPortal> demo(new DemoPortal());
    demo->logged_in_ = options.start_logged_in;

    portal_sim::PortalOptions portal_options;
    portal_options.start_logged_in = options.start_logged_in;
    demo->server_ = std::make_unique<portal_sim::PortalServer>(portal_options);
    demo->server_->start();
    auto& server = *demo->server_;

    // The variables must be set before reload_court_hosts, which reads them.
    for (const auto& [name, value] : server.program_environment()) set_environment(name, value);
    reload_court_hosts();

    if (options.work_folder.empty()) {
        demo->folder_ = new_work_folder();
        demo->remove_folder_ = true;
    } else {
        demo->folder_ = options.work_folder;
        fs::create_directories(demo->folder_);
    }
    demo->config_path_ = demo->folder_ / "backend" / "config.ini";
    fs::create_directories(demo->config_path_.parent_path());
    std::error_code ec;
    // With no source, or one that is not a regular file, nothing is copied and ConfigManager
    // starts from its defaults.
    if (!options.config_source.empty() && fs::is_regular_file(options.config_source, ec)) {
        fs::copy_file(options.config_source, demo->config_path_, fs::copy_options::overwrite_existing);
    }

    ConfigManager config(demo->config_path_);
    config.load();
    const std::string eproc = server.eproc_base_url();
    // The four eproc keys all get the same base URL, while the e-SAJ keys each get their own
    // address.
    const ConfigData urls = {
        {"URLs",
         {{"portal", server.esaj_portal_url()},
          {"login", server.esaj_login_url()},
          {"cpopg", server.cpopg_url()},
          {"cposg", server.cposg_url()}}},
        {"URLs_EPROC", {{"portal", eproc}, {"login", eproc}, {"cpopg", eproc}, {"cposg", eproc}}},
    };
    // Throwing here also destroys demo, which stops the server and removes a temporary folder.
    if (!config.save(urls)) {
        throw std::runtime_error("não foi possível gravar a configuração da demonstração em " +
                                 demo->config_path_.string());
    }
    return demo;
}

}  // namespace kestrovan::demo
