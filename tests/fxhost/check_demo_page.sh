#!/usr/bin/env bash
# The demo page in a real browser: headless Chromium loads DIR/index.html from
# disk and must find a picture that loads for every operator (as many as
# `fxhost list` lists), an audio player that knows its length before it is
# played for every operator and the input, a contents entry for each, and no
# console message. Writes DIR/page.png, a screenshot to look at.
#   check_demo_page.sh FXHOST DIR
set -uo pipefail
fxhost="$1" dir="$2"
rm -rf "$dir" && "$fxhost" demo "$dir" >/dev/null || { echo "fxhost demo failed"; exit 1; }
profile=$(mktemp -d)
trap 'rm -rf "$profile" "$dir/check.html"' EXIT
cat >"$dir/check.html" <<'HTML'
<!DOCTYPE html><html><body><pre id="result">pending</pre>
<iframe id="page" src="index.html" style="width:1500px;height:800px"></iframe>
<script>
document.getElementById('page').addEventListener('load', () => {
  const doc = document.getElementById('page').contentDocument;
  const images = [...doc.querySelectorAll('img')], players = [...doc.querySelectorAll('audio[controls]')];
  const loaded = images.map(i => i.complete ? null : new Promise(r => { i.onload = r; i.onerror = r; }))
    .concat(players.map(a => a.readyState >= 1 ? null : new Promise(r => { a.onloadedmetadata = r; a.onerror = r; })));
  Promise.all(loaded).then(() => {
    document.getElementById('result').textContent = JSON.stringify({
      pictures: images.filter(i => i.naturalWidth > 0).length,
      players: players.length,
      timed: players.filter(a => a.duration > 0).length,
      contents: doc.querySelectorAll('nav a[href^="#"]').length });
  });
});
</script></body></html>
HTML
chrome=(chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking
        --disable-component-update --disable-sync --user-data-dir="$profile" --enable-logging=stderr --v=0)
result=$(timeout 120 "${chrome[@]}" --allow-file-access-from-files --virtual-time-budget=10000 --dump-dom \
           "file://$(cd "$dir" && pwd)/check.html" 2>"$profile/log" | sed -n 's/.*<pre id="result">\([^<]*\).*/\1/p')
timeout 120 "${chrome[@]}" --window-size=1500,2400 --screenshot="$dir/page.png" "file://$(cd "$dir" && pwd)/index.html" \
  2>>"$profile/log" >/dev/null
console=$(grep "CONSOLE" "$profile/log")
echo "demo page: $result"
[ -z "$console" ] || { echo "console messages:"; echo "$console"; exit 1; }
operators=$("$fxhost" list | wc -l)
[ "$result" = "{\"pictures\":$operators,\"players\":$((operators + 1)),\"timed\":$((operators + 1)),\"contents\":$((operators + 1))}" ]
