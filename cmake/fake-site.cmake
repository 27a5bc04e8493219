# The stand-in listing site of the tests, as a library and as the demo's
# program of its own. `httplib` names what gives cpp-httplib: a target to
# link (Debian's package, whose header is split from its library) or a
# folder holding the whole header (cpp-httplib's own source, header-only, as
# the Windows demo is built from).
function(osvenka_fake_site_targets httplib)
  add_library(osvenka_fake_site STATIC ${PROJECT_SOURCE_DIR}/tests/support/fake_site.cpp)
  # One file: nothing to gain from a unity build, whose including file
  # would make the site's own unnamed types a warning.
  set_target_properties(osvenka_fake_site PROPERTIES UNITY_BUILD OFF)
  target_include_directories(osvenka_fake_site PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(osvenka_fake_site PUBLIC Threads::Threads PRIVATE nlohmann_json::nlohmann_json)
  if(TARGET ${httplib})
    target_link_libraries(osvenka_fake_site PRIVATE ${httplib})
  else()
    target_include_directories(osvenka_fake_site PRIVATE ${httplib})
  endif()
  if(WIN32)
    target_compile_definitions(osvenka_fake_site PRIVATE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
    target_link_libraries(osvenka_fake_site PUBLIC ws2_32)
  endif()
  add_executable(osvenka-demo-site ${PROJECT_SOURCE_DIR}/tests/support/demo_site_main.cpp)
  target_link_libraries(osvenka-demo-site PRIVATE osvenka_fake_site)
  if(MINGW)
    target_link_options(osvenka-demo-site PRIVATE -static)
  endif()
endfunction()
