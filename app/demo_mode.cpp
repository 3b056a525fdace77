/*
 * Fills the DemoSetup for demonstration mode. With the simulated portal compiled in, it starts the
 * portal from the program's configuration file and copies the portal's configuration path and
 * description. Without it, it throws.
 */
#include "app/demo_mode.h"

#include <stdexcept>

#include "app/app_constants.h"

#ifdef KV_HAVE_DEMO_PORTAL
#include "demo/demo_portal.h"
#endif

namespace kestrovan::app {

DemoSetup start_demo_mode(const std::filesystem::path& program_folder, bool start_logged_in) {
    DemoSetup setup;
    setup.active = true;
    setup.title_suffix = " (demo - portal simulado)";
#ifdef KV_HAVE_DEMO_PORTAL
    demo::DemoOptions options;
    options.config_source = config_file_in(program_folder);
    options.start_logged_in = start_logged_in;
    std::shared_ptr<demo::DemoPortal> portal = demo::start_demo_portal(options);
    setup.config_path = portal->config_path();
    setup.description = "Demonstracao: " + portal->description() + ".";
    // The shared_ptr<void> owns the portal, so the portal keeps running for as long as the setup
    // is kept.
    setup.keep_alive = portal;
#else
    (void)program_folder;
    (void)start_logged_in;
    throw std::runtime_error("esta compilacao nao inclui o portal simulado");
#endif
    return setup;
}

}  // namespace kestrovan::app
