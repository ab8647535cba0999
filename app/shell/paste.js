// Hands the page an image from the clipboard as a pasted file: the window
// module calls this function with the PNG bytes in base64 when a paste key
// finds only an image on the clipboard.
(function (data) {
  try {
    var text = atob(data);
    var bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    var transfer = new DataTransfer();
    transfer.items.add(new File([bytes], "pasted-image.png", {type: "image/png"}));
    var target = document.activeElement || document.body;
    target.dispatchEvent(new ClipboardEvent("paste", {clipboardData: transfer, bubbles: true, cancelable: true}));
  } catch (e) {}
})
