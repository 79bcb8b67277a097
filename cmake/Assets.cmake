# Embeds the icon and subsets of the Debian fonts into the program at build time.
find_program(DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(FONT_DIR /usr/share/fonts/truetype)
set(DEJAVU_TTF ${FONT_DIR}/dejavu/DejaVuSans.ttf)
set(SYMBOLS2_TTF ${FONT_DIR}/noto/NotoSansSymbols2-Regular.ttf)
foreach(f ${DEJAVU_TTF} ${SYMBOLS2_TTF})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: run scripts/install-deps.sh gui")
  endif()
endforeach()

set(GEN ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${GEN})
# The characters the window can show: Latin, Cyrillic, punctuation and the symbols
# of the panel; must match the glyph ranges in src/ui/fonts.cpp.
set(TEXT_UNICODES "U+0020-017F,U+0400-052F,U+2000-206F,U+20AC,U+2116,U+2713,U+25B6,U+FFFD")

add_custom_command(OUTPUT ${GEN}/text_font.ttf
  COMMAND ${DEBIAN_PYTHON} -m fontTools.subset ${DEJAVU_TTF} --unicodes=${TEXT_UNICODES}
          --layout-features= --no-hinting --output-file=${GEN}/text_font.ttf
  DEPENDS ${DEJAVU_TTF} VERBATIM)
add_custom_command(OUTPUT ${GEN}/symbol_font.ttf
  COMMAND ${DEBIAN_PYTHON} -m fontTools.subset ${SYMBOLS2_TTF} --unicodes=U+23F8
          --layout-features= --no-hinting --output-file=${GEN}/symbol_font.ttf
  DEPENDS ${SYMBOLS2_TTF} VERBATIM)

function(embed_file input symbol)
  add_custom_command(OUTPUT ${GEN}/${symbol}.cpp
    COMMAND ${DEBIAN_PYTHON} ${CMAKE_SOURCE_DIR}/cmake/embed.py ${input} ${GEN}/${symbol}.cpp ${symbol}
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/embed.py VERBATIM)
endfunction()
embed_file(${GEN}/text_font.ttf embedded_text_font)
embed_file(${GEN}/symbol_font.ttf embedded_symbol_font)
embed_file(${CMAKE_SOURCE_DIR}/assets/receiver.png embedded_icon)

add_library(receiver_assets STATIC
  ${GEN}/embedded_text_font.cpp ${GEN}/embedded_symbol_font.cpp ${GEN}/embedded_icon.cpp)
