# Fuzz targets of the parsers and dispatchers that take outside input
# (tests/fuzz/). Their entry functions are built into test_fuzz_replay with the
# normal compiler, which replays the seed corpora and the kept crash inputs;
# with KV_BUILD_FUZZ=ON (the `fuzz` preset, clang with libFuzzer, ASan and
# UBSan, used by scripts/fuzz) each also becomes a libFuzzer executable.
option(KV_BUILD_FUZZ "Build the libFuzzer executables (clang only)" OFF)
if(TARGET kv_engine AND TARGET kv_browser AND TARGET kv_postprocess)
  find_package(Boost 1.74 REQUIRED)
  set(KV_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
  set(KV_FUZZ_TARGETS config_ini history_file case_list set_cookies browser_messages text_cleaning pdf_open)

  if(KV_BUILD_FUZZ)
    # The instrumented build compiles only what each target uses.
    set(kv_auto ${PROJECT_SOURCE_DIR}/backend/automation)
    add_library(kv_fuzz_engine STATIC
      ${kv_auto}/config_manager.cpp ${kv_auto}/task_records.cpp ${kv_auto}/cookies.cpp ${kv_auto}/court_hosts.cpp
      ${kv_auto}/case_numbers.cpp ${kv_auto}/process_log.cpp ${kv_auto}/env_settings.cpp ${kv_auto}/install_paths.cpp
      # The history file's rules are the window's, but free of Qt.
      ${PROJECT_SOURCE_DIR}/app/history_store.cpp ${PROJECT_SOURCE_DIR}/app/safe_rename.cpp)
    target_include_directories(kv_fuzz_engine PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(kv_fuzz_engine PUBLIC kv_common nlohmann_json::nlohmann_json spdlog::spdlog Threads::Threads)
    foreach(t IN LISTS KV_FUZZ_TARGETS)
      add_executable(fuzz_${t} ${KV_FUZZ_DIR}/fuzz_main.cpp ${KV_FUZZ_DIR}/fuzz_${t}.cpp ${KV_FUZZ_DIR}/fuzz_support.cpp)
      target_include_directories(fuzz_${t} PRIVATE ${PROJECT_SOURCE_DIR})
      target_compile_definitions(fuzz_${t} PRIVATE KV_FUZZ_ENTRY=${t})
      target_link_options(fuzz_${t} PRIVATE -fsanitize=fuzzer)
    endforeach()
    foreach(t config_ini history_file case_list set_cookies)
      target_link_libraries(fuzz_${t} PRIVATE kv_fuzz_engine)
    endforeach()
    target_link_libraries(fuzz_browser_messages PRIVATE kv_browser Boost::headers)
    target_link_libraries(fuzz_text_cleaning PRIVATE kv_postprocess)
    target_link_libraries(fuzz_pdf_open PRIVATE kv_postprocess)

    # clang 14 in C++20 mode with libstdc++ 12 rejects qpdf 11's <qpdf/JSON.hh>:
    # vector's destructor is constexpr there, so clang instantiates it inside
    # JSON_array's defaulted virtual destructor while JSON is still incomplete.
    # The files that include qpdf headers are compiled as C++17 in this build
    # only; -fchar8_t keeps char8_t, std::u8string and path::u8string() as in
    # C++20, so the types these files share with the rest stay the same.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
      foreach(target IN ITEMS kv_postprocess fuzz_pdf_open)
        get_target_property(sources ${target} SOURCES)
        get_target_property(source_dir ${target} SOURCE_DIR)
        foreach(source IN LISTS sources)
          cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
          file(STRINGS ${source} uses_qpdf REGEX "^[ \t]*#[ \t]*include[ \t]*<qpdf/" LIMIT_COUNT 1)
          if(uses_qpdf)
            set_source_files_properties(${source} TARGET_DIRECTORY ${target}
              PROPERTIES COMPILE_OPTIONS "-std=c++17;-fchar8_t;-Wno-c++20-extensions")
          endif()
        endforeach()
      endforeach()
    endif()
  elseif(KV_BUILD_TESTS)
    list(TRANSFORM KV_FUZZ_TARGETS PREPEND ${KV_FUZZ_DIR}/fuzz_ OUTPUT_VARIABLE kv_fuzz_sources)
    list(TRANSFORM kv_fuzz_sources APPEND .cpp)
    add_executable(test_fuzz_replay ${KV_FUZZ_DIR}/test_fuzz_replay.cpp ${KV_FUZZ_DIR}/fuzz_support.cpp
      ${kv_fuzz_sources} ${PROJECT_SOURCE_DIR}/app/history_store.cpp ${PROJECT_SOURCE_DIR}/app/safe_rename.cpp)
    target_link_libraries(test_fuzz_replay PRIVATE kv_engine kv_browser kv_postprocess kv_warnings Boost::headers
      kv_test_support)
    target_compile_definitions(test_fuzz_replay PRIVATE KV_FUZZ_DIR="${KV_FUZZ_DIR}")
    gtest_discover_tests(test_fuzz_replay PROPERTIES LABELS unit TIMEOUT 900)
  endif()
endif()
