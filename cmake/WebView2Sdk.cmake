# Microsoft's WebView2 SDK, the NuGet package Microsoft.Web.WebView2, restored with the dotnet CLI
# into the build's own folder at configure time: its headers, which the Windows host is built
# against, and WebView2Loader.dll, which the program loads at run time from beside itself.
set(NALVOR_WEBVIEW2_VERSION "1.0.2903.40" CACHE STRING "Version of the Microsoft.Web.WebView2 package")
find_program(DOTNET_PROGRAM dotnet REQUIRED)

set(webview2_dir ${CMAKE_BINARY_DIR}/webview2)
set(webview2_package ${webview2_dir}/packages/microsoft.web.webview2/${NALVOR_WEBVIEW2_VERSION})
if(NOT EXISTS ${webview2_package}/build/native/include/WebView2.h)
  # A project of the SDK's own framework: a restore needs one, and no other package.
  execute_process(COMMAND ${DOTNET_PROGRAM} --version OUTPUT_VARIABLE dotnet_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^[0-9]+" dotnet_major "${dotnet_version}")
  file(WRITE ${webview2_dir}/restore.csproj
"<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup><TargetFramework>net${dotnet_major}.0</TargetFramework></PropertyGroup>
  <ItemGroup>
    <PackageReference Include=\"Microsoft.Web.WebView2\" Version=\"${NALVOR_WEBVIEW2_VERSION}\" />
  </ItemGroup>
</Project>
")
  message(STATUS "Restoring Microsoft.Web.WebView2 ${NALVOR_WEBVIEW2_VERSION}")
  execute_process(
    COMMAND ${DOTNET_PROGRAM} restore ${webview2_dir}/restore.csproj --packages ${webview2_dir}/packages
    RESULT_VARIABLE restored OUTPUT_VARIABLE restore_output ERROR_VARIABLE restore_output)
  if(NOT restored EQUAL 0 OR NOT EXISTS ${webview2_package}/build/native/include/WebView2.h)
    message(FATAL_ERROR "Microsoft.Web.WebView2 ${NALVOR_WEBVIEW2_VERSION} could not be restored:\n${restore_output}")
  endif()
endif()

# WebView2.h includes "EventToken.h", which MinGW's headers spell in lower case.
file(WRITE ${webview2_dir}/mingw/EventToken.h "#include <eventtoken.h>\n")
add_library(nalvor_webview2_sdk INTERFACE)
target_include_directories(nalvor_webview2_sdk SYSTEM INTERFACE
  ${webview2_dir}/mingw ${webview2_package}/build/native/include)
set(NALVOR_WEBVIEW2_LOADER ${webview2_package}/build/native/x64/WebView2Loader.dll)
