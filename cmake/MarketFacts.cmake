# The symbols and contract types the terminal trades are written once, in src/trading/market.json.
# The view imports that file; here it becomes the C++ header trading/market.h for the core and the
# simulator.
set(market_json ${CMAKE_SOURCE_DIR}/src/trading/market.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${market_json})
file(READ ${market_json} market)

# A JSON string as a C++ string literal; the labels hold no quote, backslash or control character.
function(market_text out)
  string(JSON value GET "${market}" ${ARGN})
  if(value MATCHES "[\"\\\\]")
    message(FATAL_ERROR "market.json: ${value} needs escaping")
  endif()
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

string(JSON NALVOR_SYMBOL_COUNT LENGTH "${market}" symbols)
set(NALVOR_SYMBOL_ROWS "")
math(EXPR last "${NALVOR_SYMBOL_COUNT} - 1")
foreach(i RANGE ${last})
  market_text(code symbols ${i} code)
  market_text(name symbols ${i} name)
  market_text(label symbols ${i} label)
  string(APPEND NALVOR_SYMBOL_ROWS "    {${code}, ${name}, ${label}},\n")
endforeach()

string(JSON NALVOR_CONTRACT_TYPE_COUNT LENGTH "${market}" contractTypes)
set(NALVOR_CONTRACT_TYPE_ROWS "")
math(EXPR last "${NALVOR_CONTRACT_TYPE_COUNT} - 1")
foreach(i RANGE ${last})
  market_text(code contractTypes ${i} code)
  market_text(label contractTypes ${i} label)
  market_text(tradeLabel contractTypes ${i} tradeLabel)
  string(JSON digit GET "${market}" contractTypes ${i} digit)
  if(digit)
    set(digit true)
  else()
    set(digit false)
  endif()
  string(APPEND NALVOR_CONTRACT_TYPE_ROWS "    {${code}, ${label}, ${tradeLabel}, ${digit}},\n")
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/src/trading/market.h.in
               ${CMAKE_BINARY_DIR}/generated/trading/market.h @ONLY)
