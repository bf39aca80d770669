// Just enough protobuf for the test page: requests are built by hand, replies are walked field by
// field so the page can tell which reply it got.
(function () {
  function varint(n) {
    var out = [];
    while (n > 127) {
      out.push((n & 127) | 128);
      n = Math.floor(n / 128);
    }
    out.push(n);
    return out;
  }
  function b64(bytes) {
    return btoa(String.fromCharCode.apply(null, bytes));
  }
  function unb64(text) {
    var s = atob(text);
    var out = [];
    for (var i = 0; i < s.length; i++) out.push(s.charCodeAt(i));
    return out;
  }
  function readVarint(bytes, pos) {
    var n = 0, mul = 1, b;
    do {
      b = bytes[pos.i++];
      n += (b & 127) * mul;
      mul *= 128;
    } while (b & 128);
    return n;
  }
  // ServerOriginatedMessage: the id and the numbers of the other fields present.
  function decodeReply(text) {
    var bytes = unb64(text), pos = {i: 0}, msg = {id: null, fields: []};
    while (pos.i < bytes.length) {
      var tag = readVarint(bytes, pos), field = Math.floor(tag / 8), wire = tag & 7;
      if (wire === 0) {
        var v = readVarint(bytes, pos);
        if (field === 1) msg.id = v;
        else msg.fields.push(field);
      } else if (wire === 2) {
        var len = readVarint(bytes, pos);
        pos.i += len;
        msg.fields.push(field);
      } else {
        msg.fields.push(-1);
        break;
      }
    }
    return msg;
  }
  window.replies = [];
  window.errors = [];
  document.addEventListener('YebProtoMessageReceived', function (e) {
    var msg = decodeReply(e.detail);
    window.replies.push(msg);
    // A ping reply (field 119) turns the page green.
    if (msg.fields.indexOf(119) >= 0) document.body.style.background = 'rgb(32, 160, 64)';
  });
  document.addEventListener('YebGlobalErrorOccurred', function (e) {
    window.errors.push(decodeReply(e.detail));
  });
  // ClientOriginatedMessage { id, ping_request (field 144) }.
  window.ping = function (id) {
    window.yeb.postMessage(b64([0x08].concat(varint(id), varint(144 * 8 + 2), [0])));
  };
})();
