# quolta_embed(OUT_VAR SYMBOL FILE): generates a .cpp defining
#   extern const unsigned char SYMBOL[]; extern const std::size_t SYMBOL_size;
# holding the bytes of FILE, and appends the generated source to OUT_VAR.
function(quolta_embed out_var symbol file)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${generated} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  set(${out_var} ${${out_var}} ${generated} PARENT_SCOPE)
endfunction()
