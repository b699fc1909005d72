# quolta_embed(OUT_VAR SYMBOL FILE): generates embedded/SYMBOL.cpp holding the bytes of FILE
# and embedded/SYMBOL.h declaring them, with two accessors in namespace quolta::embedded:
#   std::span<const unsigned char> SYMBOL();   std::string_view SYMBOL_text();
# Both files are appended to OUT_VAR; add ${CMAKE_CURRENT_BINARY_DIR}/embedded to the
# target's private include directories and include "SYMBOL.h".
function(quolta_embed out_var symbol file)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol})
  add_custom_command(
    OUTPUT ${generated}.cpp ${generated}.h
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${generated} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  set(${out_var} ${${out_var}} ${generated}.cpp ${generated}.h PARENT_SCOPE)
endfunction()
