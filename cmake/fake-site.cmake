# The stand-in listing site of the tests, as a library and as the demo's
# program of its own. `httplib` names what gives cpp-httplib: a target to
# link (Debian's package, whose header is split from its library) or a
# folder holding the whole header (cpp-httplib's own source, header-only, as
# the Windows demo is built from).
include(${CMAKE_CURRENT_LIST_DIR}/page-scripts.cmake)

function(osvenka_fake_site_targets httplib)
  set(support ${PROJECT_SOURCE_DIR}/tests/support)
  add_library(osvenka_fake_site STATIC ${support}/fake_site.cpp ${support}/fake_site_pages.cpp
    ${support}/fake_site_routes.cpp)
  # The site's own unnamed helpers in each file: a unity build would make
  # them meet.
  set_target_properties(osvenka_fake_site PROPERTIES UNITY_BUILD OFF)
  # Its pages' scripts, as files of their own.
  osvenka_embed_scripts(osvenka_fake_site ${support}/site_js site_scripts.h site_js)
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
