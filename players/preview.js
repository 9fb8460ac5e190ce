// The preview pane's players. The preview pages name Flash players that no
// browser engine runs any more; this script, added to every page the pane
// shows, puts players the engine can run in their place:
//  - the SWF page's movie plays in Ruffle (Flash in WebAssembly), at once;
//  - the FLV page's player becomes a <video>: H.264/AAC FLVs are remuxed by
//    mpegts.js; Sorenson H.263 and VP6 FLVs get a line saying they cannot be
//    previewed (Save As keeps them);
//  - the sound page's player becomes an <audio> that starts by itself.
// Paths in the pages are plain file paths; they become URLs of the pane's
// own scheme here (vantrel://pane/<path>: the pane reads no file: URL) and
// only ever reach the page as DOM properties, never as markup or script.
//
// The pane sets window.vantrelPaneOrigin (the scheme's origin),
// window.vantrelPlayersBase (a URL of that origin ending in "/") to the
// folder holding this script, ruffle/ and mpegts/, and
// window.vantrelPageEncoding to the encoding the pages are written in, before
// this script runs.
// Everything stays local: the pane's scheme and blob: URLs only.
(function () {
  "use strict";
  if (window.vantrelPreview) return;

  const base = String(window.vantrelPlayersBase || "");
  const origin = String(window.vantrelPaneOrigin || "vantrel://pane");
  const isPaneUrl = function (url) { return typeof url === "string" && url.indexOf(origin + "/") === 0; };
  const state = { kind: "none", status: "idle", message: "" };
  window.vantrelPreview = state;

  // --- paths and files -------------------------------------------------------

  // A plain absolute path as a URL of the pane's scheme; "" when there is
  // none to make.
  function fileUrl(path) {
    if (typeof path !== "string" || path.length === 0) return "";
    if (isPaneUrl(path)) return path;
    if (path.charAt(0) !== "/") return "";
    try {
      return origin + path.split("/").map(encodeURIComponent).join("/");
    } catch (e) {
      return "";  // a lone surrogate: no URL can name it
    }
  }

  // Reads a file of the pane whole. The engine's fetch() does not read URLs
  // of a scheme of the program's own; XMLHttpRequest does.
  function readFile(url, type) {
    return new Promise(function (resolve, reject) {
      if (!url) {
        reject(new Error("no file"));
        return;
      }
      const xhr = new XMLHttpRequest();
      xhr.open("GET", url, true);
      xhr.responseType = type;
      xhr.onload = function () {
        if ((xhr.status === 0 || xhr.status === 200) && xhr.response) resolve(xhr.response);
        else reject(new Error("cannot read " + url));
      };
      xhr.onerror = function () { reject(new Error("cannot read " + url)); };
      xhr.send();
    });
  }

  // Ruffle fetches its WebAssembly module; the engine's fetch() refuses the
  // pane's scheme, so those are answered from readFile. Other URLs go their
  // usual way (and the pane lets none of them reach the network).
  const nativeFetch = window.fetch ? window.fetch.bind(window) : null;
  if (nativeFetch) {
    window.fetch = function (input, init) {
      const url = typeof input === "string" ? input : input && (input.href || input.url);
      if (isPaneUrl(url)) {
        return readFile(url, "arraybuffer").then(function (data) {
          const type = /\.wasm$/i.test(url) ? "application/wasm" : "application/octet-stream";
          return new Response(data, { status: 200, headers: { "Content-Type": type } });
        });
      }
      return nativeFetch(input, init);
    };
  }

  function loadScript(src) {
    return new Promise(function (resolve, reject) {
      const script = document.createElement("script");
      script.src = src;
      script.onload = function () { resolve(); };
      script.onerror = function () { reject(new Error("cannot load " + src)); };
      (document.head || document.documentElement).appendChild(script);
    });
  }

  // --- what the pane shows -------------------------------------------------

  function setStatus(status, message) {
    state.status = status;
    state.message = message || "";
  }

  function showLine(parent, text) {
    const line = document.createElement("div");
    line.className = "vantrel-line";
    line.style.color = "#AAAAAA";
    line.style.font = "14px sans-serif";
    line.style.margin = "12px";
    line.textContent = text;
    parent.appendChild(line);
    return line;
  }

  function fail(parent, text) {
    setStatus("error", text);
    const line = showLine(parent, text);
    // The line comes after a player that fills the pane: held at the pane's
    // foot, over the player, so that it is seen whole and not below the fold.
    line.style.position = "fixed";
    line.style.left = "0";
    line.style.right = "0";
    line.style.bottom = "0";
    line.style.margin = "0";
    line.style.padding = "8px 12px";
    line.style.background = "#000000";
  }

  function paramValue(object, name) {
    const wanted = name.toLowerCase();
    for (const param of object.querySelectorAll("param")) {
      if ((param.getAttribute("name") || "").toLowerCase() === wanted) return param.getAttribute("value") || "";
    }
    return "";
  }

  // The value of `key` in a player's parameter string, decoded as a Flash
  // player decodes it: the pages write the file path last, with its own "&",
  // "=", "%", "#", "+" and "?" percent-encoded so that a name cannot add
  // parameters. It is still taken to the end, so that a page written before
  // that encoding, whose path may hold a bare "&", still finds its file.
  function trailingValue(vars, key) {
    const at = vars.indexOf(key + "=");
    if (at < 0) return "";
    const raw = vars.substring(at + key.length + 1);
    try {
      return decodeURIComponent(raw);
    } catch (e) {
      return raw;  // a bare "%" of an older page: the path as written
    }
  }

  function sizeOf(object, fallbackWidth, fallbackHeight) {
    const width = parseInt(object.getAttribute("width"), 10);
    const height = parseInt(object.getAttribute("height"), 10);
    return {
      width: width > 0 ? width : fallbackWidth,
      height: height > 0 ? height : fallbackHeight,
    };
  }

  function replaceWithHolder(object) {
    const holder = document.createElement("div");
    holder.className = "vantrel-player";
    object.parentNode.replaceChild(holder, object);
    return holder;
  }

  // --- Flash movies: Ruffle ------------------------------------------------

  let ruffleLoading = null;
  function loadRuffle() {
    if (!ruffleLoading) {
      window.RufflePlayer = window.RufflePlayer || {};
      window.RufflePlayer.config = {
        publicPath: base + "ruffle/",
        polyfills: false,           // the pages' objects are replaced here, one by one
        autoplay: "on",
        unmuteOverlay: "hidden",
        splashScreen: false,
        warnOnUnsupportedContent: false,
        showSwfDownload: false,
        contextMenu: "off",
        letterbox: "on",
        allowNetworking: "none",    // a cached movie gets no network
        openUrlMode: "deny",
        logLevel: "error",
      };
      ruffleLoading = loadScript(base + "ruffle/ruffle.js");
    }
    return ruffleLoading;
  }

  function playSwf(object, written) {
    state.kind = "swf";
    setStatus("loading");
    const url = fileUrl(written.getAttribute("data") || paramValue(written, "movie"));
    const size = sizeOf(object, 400, 300);
    const holder = replaceWithHolder(object);
    Promise.all([readFile(url, "arraybuffer"), loadRuffle()])
      .then(function (results) {
        const player = window.RufflePlayer.newest().createPlayer();
        player.style.width = size.width + "px";
        player.style.height = size.height + "px";
        player.style.display = "block";
        holder.appendChild(player);
        state.player = player;
        const api = typeof player.ruffle === "function" ? player.ruffle() : player;
        const name = decodeURIComponent(url.substring(url.lastIndexOf("/") + 1));
        return api.load({ data: results[0], swfFileName: name });
      })
      .then(function () { setStatus("playing"); })
      .catch(function (e) { fail(holder, "This Flash movie cannot be shown: " + e.message); });
  }

  // --- FLV video: mpegts.js, or a line for codecs the engine lacks ---------

  // The codec of the first video tag of an FLV ("" when the file holds no
  // video tag in its first bytes or is no FLV at all).
  function flvVideoCodec(bytes) {
    if (bytes.length < 13 || bytes[0] !== 0x46 || bytes[1] !== 0x4c || bytes[2] !== 0x56) return "not-flv";
    let at = ((bytes[5] << 24) | (bytes[6] << 16) | (bytes[7] << 8) | bytes[8]) >>> 0;
    at += 4;  // the first "previous tag size"
    while (at + 12 <= bytes.length) {
      const type = bytes[at] & 0x1f;
      const size = (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
      if (type === 9 && size > 0) {
        switch (bytes[at + 11] & 0x0f) {
        case 2: return "Sorenson H.263";
        case 3: return "Screen Video";
        case 4: case 5: return "On2 VP6";
        case 6: return "Screen Video 2";
        case 7: return "avc";
        case 12: return "hevc";
        default: return "unknown";
        }
      }
      at += 11 + size + 4;
    }
    return "";
  }

  // A movie of our own, written byte by byte, that plays the FLV named by its
  // "file" parameter through Flash's own NetStream and a Video object filling
  // its stage. Ruffle opens no bare FLV, but it decodes Sorenson H.263 and
  // VP6 video for a movie that streams one.
  function flvPlayerMovie(width, height) {
    const out = [];
    const u8 = function (v) { out.push(v & 0xff); };
    const u16 = function (v) { u8(v); u8(v >> 8); };
    const u32 = function (v) { u16(v & 0xffff); u16(v >>> 16); };
    const ascii = function (text) { for (let i = 0; i < text.length; ++i) out.push(text.charCodeAt(i) & 0x7f); };

    function tag(code, body) {
      if (body.length < 63) u16((code << 6) | body.length);
      else { u16((code << 6) | 63); u32(body.length); }
      for (const b of body) out.push(b);
    }
    function bytesOf(build) {
      const saved = out.splice(0, out.length);
      build();
      const body = out.splice(0, out.length);
      for (const b of saved) out.push(b);
      return body;
    }

    // The stage rectangle (twips), 15-bit fields.
    const bits = [];
    const field = function (value, n) { for (let i = n - 1; i >= 0; --i) bits.push((value >> i) & 1); };
    field(15, 5);
    [0, width * 20, 0, height * 20].forEach(function (v) { field(v, 15); });
    while (bits.length % 8) bits.push(0);
    const rect = [];
    for (let i = 0; i < bits.length; i += 8) {
      let byte = 0;
      for (let b = 0; b < 8; ++b) byte = (byte << 1) | bits[i + b];
      rect.push(byte);
    }

    // The script: stop(); nc = new NetConnection(); nc.connect(null);
    // ns = new NetStream(nc); v.attachVideo(ns); ns.play(file);
    const actions = bytesOf(function () {
      const push = function () {
        const values = bytesOf(function () {
          for (const v of arguments_) {
            if (v === null) u8(2);
            else if (typeof v === "number") { u8(7); u32(v); }
            else { u8(0); ascii(v); u8(0); }
          }
        });
        u8(0x96); u16(values.length);
        for (const b of values) out.push(b);
      };
      let arguments_ = [];
      const P = function () { arguments_ = Array.prototype.slice.call(arguments); push(); };
      const GET = 0x1c, SET = 0x1d, NEW = 0x40, CALL = 0x52, POP = 0x17, STOP = 0x07;
      u8(STOP);
      P("nc", 0, "NetConnection"); u8(NEW); u8(SET);
      P(null, 1, "nc"); u8(GET); P("connect"); u8(CALL); u8(POP);
      P("ns", "nc"); u8(GET); P(1, "NetStream"); u8(NEW); u8(SET);
      P("ns"); u8(GET); P(1, "v"); u8(GET); P("attachVideo"); u8(CALL); u8(POP);
      P("file"); u8(GET); P(1, "ns"); u8(GET); P("play"); u8(CALL); u8(POP);
      u8(0);
    });

    const body = bytesOf(function () {
      for (const b of rect) out.push(b);
      u16(12 << 8);  // 12 frames a second
      u16(1);        // one frame
      tag(69, bytesOf(function () { u32(0); }));                  // FileAttributes: AVM1
      tag(9, [0, 0, 0]);                                          // SetBackgroundColor: black
      tag(60, bytesOf(function () {                               // DefineVideoStream 1
        u16(1); u16(0); u16(width); u16(height); u8(0); u8(2);
      }));
      tag(26, bytesOf(function () {                               // PlaceObject2 "v", depth 1
        u8(0x22); u16(1); u16(1); ascii("v"); u8(0);
      }));
      tag(12, actions);                                           // DoAction
      tag(1, []);                                                 // ShowFrame
      u16(0);                                                     // End
    });
    const movie = bytesOf(function () {
      ascii("FWS"); u8(8); u32(8 + body.length);
      for (const b of body) out.push(b);
    });
    return new Uint8Array(movie).buffer;
  }

  let mpegtsLoading = null;
  function loadMpegts() {
    if (!mpegtsLoading) mpegtsLoading = loadScript(base + "mpegts/mpegts.js");
    return mpegtsLoading;
  }

  function makeVideo(size) {
    const video = document.createElement("video");
    video.controls = true;
    video.autoplay = true;
    video.style.display = "block";
    video.style.background = "#000000";
    video.width = size.width;
    video.height = size.height;
    // The FLV page sizes its player to the whole pane; the page margin would
    // then add scroll bars.
    video.style.maxWidth = "100%";
    video.style.maxHeight = "calc(100vh - 30px)";
    return video;
  }

  // Older FLVs play in Ruffle through our player movie; where that fails, a
  // line says the codec cannot be previewed.
  function playFlvInRuffle(holder, blobUrl, size, codec) {
    state.kind = "flv-flash";
    const unsupported = function () {
      holder.textContent = "";
      setStatus("unsupported", codec);
      showLine(holder, "This FLV holds " + codec + " video, which the preview cannot play. " +
                       "Save As keeps the file as it is.");
    };
    return loadRuffle()
      .then(function () {
        const player = window.RufflePlayer.newest().createPlayer();
        player.style.width = size.width + "px";
        player.style.height = size.height + "px";
        player.style.maxWidth = "100%";
        player.style.display = "block";
        holder.appendChild(player);
        state.player = player;
        const api = typeof player.ruffle === "function" ? player.ruffle() : player;
        return api.load({
          data: flvPlayerMovie(320, 240),
          swfFileName: "flvplayer.swf",
          parameters: { file: blobUrl },
          allowNetworking: "all",  // only to read the blob: URL; the pane lets nothing leave the machine
        });
      })
      .then(function () { setStatus("playing"); })
      .catch(unsupported);
  }

  function playFlv(object, written) {
    state.kind = "flv";
    setStatus("loading");
    const url = fileUrl(trailingValue(paramValue(written, "flashvars"), "file"));
    const size = sizeOf(object, 640, 360);
    const holder = replaceWithHolder(object);
    // Read once as a blob (the engine may keep it out of the page's memory);
    // both players take it by a blob: URL.
    readFile(url, "blob")
      .then(function (blob) {
        return blob.slice(0, 1 << 20).arrayBuffer().then(function (head) {
          return { blob: blob, codec: flvVideoCodec(new Uint8Array(head)) };
        });
      })
      .then(function (flv) {
        const codec = flv.codec;
        state.codec = codec;
        if (codec === "not-flv") throw new Error("the file is not an FLV video");
        const blobUrl = URL.createObjectURL(flv.blob);
        if (codec !== "" && codec !== "avc" && codec !== "hevc") return playFlvInRuffle(holder, blobUrl, size, codec);
        return loadMpegts().then(function () {
          const video = makeVideo(size);
          holder.appendChild(video);
          state.media = video;
          const player = window.mpegts.createPlayer(
            { type: "flv", isLive: false, url: blobUrl },
            { enableWorker: false, lazyLoad: false, autoCleanupSourceBuffer: true });
          state.player = player;
          player.on(window.mpegts.Events.ERROR, function (type, detail) {
            fail(holder, "This FLV cannot be played: " + type + " " + detail);
          });
          player.attachMediaElement(video);
          player.load();
          video.addEventListener("playing", function () { setStatus("playing"); });
          const started = player.play();
          if (started && started.catch) started.catch(function () {});
        });
      })
      .catch(function (e) { fail(holder, "This FLV cannot be played: " + e.message); });
  }

  // --- sound ----------------------------------------------------------------

  function attachMediaStatus(media, holder, what) {
    media.addEventListener("playing", function () { setStatus("playing"); });
    media.addEventListener("error", function () {
      fail(holder, "This " + what + " cannot be played.");
    });
  }

  function playSound(object, written) {
    state.kind = "sound";
    setStatus("loading");
    const url = fileUrl(trailingValue(paramValue(written, "flashvars"), "soundFile"));
    const holder = replaceWithHolder(object);
    const audio = document.createElement("audio");
    audio.controls = true;
    audio.autoplay = true;
    audio.style.width = "290px";
    audio.style.display = "block";
    attachMediaStatus(audio, holder, "sound");
    holder.appendChild(audio);
    state.media = audio;
    if (!url) {
      fail(holder, "This sound file cannot be played: there is no file.");
      return;
    }
    audio.src = url;
  }

  // --- pages ---------------------------------------------------------------

  function playerName(object) {
    const data = object.getAttribute("data") || paramValue(object, "movie");
    return data.substring(data.lastIndexOf("/") + 1).toLowerCase();
  }

  // The pages carry no charset: they are written in the encoding of the
  // user's locale, which the pane names in window.vantrelPageEncoding. The
  // engine may have read them otherwise, and the paths in them would come out
  // wrong; then the values are taken from the page's bytes decoded as
  // written. Resolves to the document to read values from.
  function sourceDocument() {
    const label = String(window.vantrelPageEncoding || "");
    let decoder = null;
    try {
      if (label) decoder = new TextDecoder(label);
    } catch (e) {
      decoder = null;  // an encoding the engine does not know: take the page as read
    }
    if (!decoder || decoder.encoding === String(document.characterSet).toLowerCase() ||
        !isPaneUrl(location.href)) {
      return Promise.resolve(document);
    }
    return readFile(location.href, "arraybuffer")
      .then(function (bytes) {
        return new DOMParser().parseFromString(decoder.decode(bytes), "text/html");
      })
      .catch(function () { return document; });
  }

  // The live object and its twin in the source document (the same element
  // when the page was read as written).
  function withSourceOf(object, source, play) {
    const all = document.querySelectorAll('object[type="application/x-shockwave-flash"]');
    const twins = source.querySelectorAll('object[type="application/x-shockwave-flash"]');
    const index = Array.prototype.indexOf.call(all, object);
    const twin = source === document || index < 0 || index >= twins.length ? object : twins[index];
    play(object, twin);
  }

  function start() {
    const video = document.querySelector("video.vantrel-video");
    if (video) {
      state.kind = "video";
      state.media = video;
      setStatus(video.readyState >= 3 && !video.paused ? "playing" : "loading");
      attachMediaStatus(video, video.parentNode, "video");
      return;
    }
    const audio = document.querySelector("audio.vantrel-audio");
    if (audio) {
      state.kind = "sound";
      state.media = audio;
      setStatus(audio.readyState >= 3 && !audio.paused ? "playing" : "loading");
      attachMediaStatus(audio, audio.parentNode, "sound");
      return;
    }
    const object = document.querySelector('object[type="application/x-shockwave-flash"]');
    if (!object) return;
    setStatus("loading");
    sourceDocument().then(function (source) {
      withSourceOf(object, source, function (live, written) {
        const name = playerName(written);
        if (name === "uppod.swf") playFlv(live, written);
        else if (name === "player.swf") playSound(live, written);
        else playSwf(live, written);
      });
    });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
