# The PDF writer draws with cairo and lays text out with Pango.
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET GLOBAL pangocairo cairo-pdf)
target_link_libraries(quorilo_library PUBLIC PkgConfig::PANGOCAIRO)
