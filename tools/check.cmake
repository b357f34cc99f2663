# `urlskip check` is a host: it shares libvorn (and so the log and its sink) with the module it
# loads.
target_link_libraries(urlskip PRIVATE vorn)
set_target_properties(urlskip PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/../lib/urlskip")
