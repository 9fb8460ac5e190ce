# Copies what the preview pane needs from the npm packages into the staged
# players folder: the scripts, Ruffle's WebAssembly modules and every
# package's licence files. Source maps and sources stay behind.
set(ruffle ${NPM_DIR}/node_modules/@ruffle-rs/ruffle)
set(mpegts ${NPM_DIR}/node_modules/mpegts.js)
foreach(required ${ruffle}/ruffle.js ${mpegts}/dist/mpegts.js)
  if(NOT EXISTS ${required})
    message(FATAL_ERROR "npm ci did not install ${required}")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE}/ruffle ${STAGE}/mpegts)
file(GLOB ruffle_files ${ruffle}/*.js ${ruffle}/*.wasm ${ruffle}/LICENSE*)
file(COPY ${ruffle_files} DESTINATION ${STAGE}/ruffle)
file(GLOB mpegts_files ${mpegts}/dist/mpegts.js ${mpegts}/dist/*LICENSE* ${mpegts}/LICENSE*)
file(COPY ${mpegts_files} DESTINATION ${STAGE}/mpegts)
# mpegts.js bundles these two; their licences go with it.
foreach(bundled es6-promise events)
  file(GLOB licences ${NPM_DIR}/node_modules/${bundled}/LICENSE*)
  foreach(licence ${licences})
    get_filename_component(name ${licence} NAME)
    file(COPY_FILE ${licence} ${STAGE}/mpegts/${bundled}-${name})
  endforeach()
endforeach()
