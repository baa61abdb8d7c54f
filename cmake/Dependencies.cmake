# System libraries, all from Debian packages (scripts/packages/*.txt).
# Imported targets are global, so that a target defined in another folder (the
# ThreadSanitizer variants made in tests/) can link what a subsystem found.
set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavfilter libavutil libswresample)
find_package(Threads REQUIRED)
if(QUORILO_APP)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets DBus Network)
  set(CMAKE_AUTOMOC OFF)
endif()
if(QUORILO_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
