# tarvelle_embed_text(TARGET <target> NAME <CppName> FILE <path>)
# Compiles a text file (a page script, a JSON data file) into the target as
# `extern const std::string_view <CppName>;` declared in generated/embedded/<CppName>.h.
function(tarvelle_embed_text)
  cmake_parse_arguments(E "" "TARGET;NAME;FILE" "" ${ARGN})
  get_filename_component(_abs ${E_FILE} ABSOLUTE)
  set(_out_cpp ${TARVELLE_GEN}/embedded/${E_NAME}.cpp)
  set(_out_h ${TARVELLE_GEN}/embedded/${E_NAME}.h)
  add_custom_command(
    OUTPUT ${_out_cpp} ${_out_h}
    COMMAND ${CMAKE_COMMAND} -DIN=${_abs} -DNAME=${E_NAME} -DOUT_CPP=${_out_cpp} -DOUT_H=${_out_h}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_text.cmake
    DEPENDS ${_abs} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_text.cmake
    COMMENT "Embedding ${E_FILE}")
  target_sources(${E_TARGET} PRIVATE ${_out_cpp})
endfunction()
