# The suffix table test regenerates the table with the built generator and compares it with the
# committed source; it also tests the generator's rule handling directly.
target_sources(suffix_table_test PRIVATE
  ${PROJECT_SOURCE_DIR}/tools/suffixgen/punycode.cc
  ${PROJECT_SOURCE_DIR}/tools/suffixgen/suffix_rules.cc)
target_compile_definitions(suffix_table_test PRIVATE
  URLSKIP_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  URLSKIP_SUFFIXGEN="$<TARGET_FILE:urlskip_suffixgen>")
add_dependencies(suffix_table_test urlskip_suffixgen)
