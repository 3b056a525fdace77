# The browser session: launch rules, profile steps and cookie rules as unit
# tables (test_launch), and LOGIN / CHECK_LOGIN / SET_COOKIES on a real
# Chromium against the simulated portal, the worker with the real session and
# kestrovan-cli --demo (test_session, label integration; windowed cases need a
# display: scripts/test runs the suite under Xvfb).
if(TARGET kv_engine AND TARGET kv_browser)
  add_executable(test_launch
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_launch_plan.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_launch_steps.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/unit/test_launch_cookies.cpp)
  target_link_libraries(test_launch PRIVATE kv_engine kv_test_support)
  gtest_discover_tests(test_launch PROPERTIES LABELS unit)
endif()

if(TARGET kv_engine AND TARGET kv_browser AND TARGET kv_portal_sim)
  add_executable(test_session
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_session_fixture.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_session_esaj.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_session_eproc.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_session_attach.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_session_cookies.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_session_worker.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_session_platforms.cpp)
  target_link_libraries(test_session PRIVATE kv_engine kv_portal_sim kv_test_support)
  # The attach tests open the user's remote-debugging port 9223: never two at once.
  gtest_discover_tests(test_session
    PROPERTIES LABELS integration RESOURCE_LOCK kestrovan_debug_port_9223 TIMEOUT 600
    DISCOVERY_TIMEOUT 120)

  if(TARGET kestrovan-cli)
    add_executable(test_session_cli ${CMAKE_CURRENT_SOURCE_DIR}/integration/test_session_cli.cpp)
    target_link_libraries(test_session_cli PRIVATE kv_cli kv_test_support kv_warnings)
    target_compile_definitions(test_session_cli PRIVATE KV_CLI_PATH="$<TARGET_FILE:kestrovan-cli>")
    add_dependencies(test_session_cli kestrovan-cli)
    gtest_discover_tests(test_session_cli PROPERTIES LABELS integration TIMEOUT 600 DISCOVERY_TIMEOUT 120)
  endif()
endif()
