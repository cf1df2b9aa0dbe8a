function orlavoOpen() {
  var id = String(window.location.hash).substring(1), el, node, i;
  el = id ? orlavoEl(id) : null;
  if (el && String(el.className).indexOf('gblock') < 0) {
    el = null;
  }
  for (node = el; node; node = node.parentNode) {
    for (i = 0; i < ORLAVO_VIEWS.length; i++) {
      if (node.id == 'sec-' + ORLAVO_VIEWS[i]) {
        return orlavoJump(ORLAVO_VIEWS[i], id);
      }
    }
  }
  return orlavoView('year');
}

try {
  orlavoOpen();
} catch (e) {
}
