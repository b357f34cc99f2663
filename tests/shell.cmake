# The shell's tests load the built module with dlopen and share libvorn with it; the tool's
# end-to-end test runs the built tool binary.
foreach(shell_test IN ITEMS shell_module_test shell_messages_test shell_statistics_test)
  if(TARGET ${shell_test})
    target_link_libraries(${shell_test} PRIVATE vorn ${CMAKE_DL_LIBS})
    target_compile_definitions(${shell_test} PRIVATE
      URLSKIP_MODULE_PATH="$<TARGET_FILE:urlskip_module>")
    add_dependencies(${shell_test} urlskip_module)
  endif()
endforeach()
if(TARGET host_vorn_test)
  target_link_libraries(host_vorn_test PRIVATE vorn)
endif()
if(TARGET check_command_test)
  target_link_libraries(check_command_test PRIVATE vorn)
  target_compile_definitions(check_command_test PRIVATE
    URLSKIP_TOOL_PATH="$<TARGET_FILE:urlskip>"
    URLSKIP_MODULE_PATH="$<TARGET_FILE:urlskip_module>")
  add_dependencies(check_command_test urlskip urlskip_module)
  if(TARGET sample_database)
    add_dependencies(check_command_test sample_database)
  endif()
endif()
# The logging bridge is tested in-process: the shell's log entry is compiled into the test.
if(TARGET shell_log_bridge_test)
  target_sources(shell_log_bridge_test PRIVATE ${PROJECT_SOURCE_DIR}/shell/log_bridge.cc)
  target_link_libraries(shell_log_bridge_test PRIVATE vorn)
endif()
