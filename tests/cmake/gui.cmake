# The window: reactions to events, run control, history, layout and the
# environment check, on Qt's offscreen platform.
if(TARGET kv_app)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Network Test)
  add_executable(test_gui
    ${CMAKE_CURRENT_SOURCE_DIR}/gui/gui_test_main.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/gui/test_history.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/gui/test_run_controller.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/gui/test_run_reactions.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/gui/test_window.cpp)
  target_include_directories(test_gui PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(test_gui PRIVATE kv_app Qt6::Test GTest::gtest GTest::gmock Threads::Threads)
  gtest_discover_tests(test_gui
    PROPERTIES LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen
    DISCOVERY_TIMEOUT 60)

  # Saves a picture of the window with sample content (not a test):
  #   gui_window_shot docs/window.png
  add_executable(gui_window_shot ${CMAKE_CURRENT_SOURCE_DIR}/gui/window_shot.cpp)
  target_include_directories(gui_window_shot PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(gui_window_shot PRIVATE kv_app)
endif()
