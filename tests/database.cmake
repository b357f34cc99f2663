# The MD5 test compares against nettle's MD5, an independent implementation (tests only).
if(TARGET md5_test)
  target_link_libraries(md5_test PRIVATE nettle)
endif()
# The tool tests run the built command-line tool.
if(TARGET db_tool_test)
  add_dependencies(db_tool_test urlskip)
  target_compile_definitions(db_tool_test PRIVATE
    URLSKIP_TOOL_PATH="$<TARGET_FILE:urlskip>"
    URLSKIP_SAMPLE_INPUT="${PROJECT_SOURCE_DIR}/data/sample_domains.txt")
endif()
