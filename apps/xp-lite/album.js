var ORLAVO_VIEWS = ['year', 'location', 'festival'];

function orlavoEl(id) {
  return document.getElementById(id);
}

function orlavoSetView(kind) {
  var i, el;
  for (i = 0; i < ORLAVO_VIEWS.length; i++) {
    el = orlavoEl('sec-' + ORLAVO_VIEWS[i]);
    if (el) {
      el.style.display = (ORLAVO_VIEWS[i] == kind) ? 'block' : 'none';
    }
  }
}

function orlavoShowText(t) {
  var el = orlavoEl('shown');
  if (el) {
    el.innerHTML = t;
  }
}

function orlavoBlocks(secId) {
  var list = [], sec = orlavoEl(secId), divs, i;
  if (!sec) {
    return list;
  }
  divs = sec.getElementsByTagName('div');
  for (i = 0; i < divs.length; i++) {
    if (String(divs[i].className).indexOf('gblock') >= 0) {
      list[list.length] = divs[i];
    }
  }
  return list;
}

function orlavoCountVisible(secId) {
  var blocks = orlavoBlocks(secId), i, n = 0;
  for (i = 0; i < blocks.length; i++) {
    if (blocks[i].style.display != 'none') {
      n++;
    }
  }
  return n;
}

function orlavoViewName(kind) {
  if (kind == 'year') {
    return '按年份';
  }
  if (kind == 'location') {
    return '按地点';
  }
  if (kind == 'festival') {
    return '按节日';
  }
  return '全部';
}

function orlavoView(kind) {
  try {
    orlavoSetView(kind);
    orlavoShowText('当前视图：' + orlavoViewName(kind) + ' · ' + orlavoCountVisible('sec-' + kind) + ' 个分组');
  } catch (e) {
  }
  return false;
}

function orlavoYear(y) {
  var blocks, i, n = 0, want;
  try {
    want = ' y' + y + ' ';
    orlavoSetView('year');
    blocks = orlavoBlocks('sec-year');
    for (i = 0; i < blocks.length; i++) {
      if ((' ' + blocks[i].className + ' ').indexOf(want) >= 0) {
        blocks[i].style.display = 'block';
        n++;
      } else {
        blocks[i].style.display = 'none';
      }
    }
    orlavoShowText('当前视图：按年份 · ' + y + ' 年 · ' + n + ' 个分组');
  } catch (e) {
  }
  return false;
}

function orlavoJump(kind, id) {
  var blocks, i, el, heads, t = '';
  try {
    orlavoSetView(kind);
    blocks = orlavoBlocks('sec-' + kind);
    for (i = 0; i < blocks.length; i++) {
      blocks[i].style.display = 'block';
    }
    el = orlavoEl(id);
    if (el) {
      heads = el.getElementsByTagName('h2');
      if (heads.length > 0) {
        t = heads[0].innerHTML;
      }
    }
    // The status line first: its new length must not move the group after scrolling.
    orlavoShowText('当前视图：' + orlavoViewName(kind) + ' · ' + t);
    if (el && el.scrollIntoView) {
      el.scrollIntoView(true);
    }
  } catch (e) {
  }
  return false;
}

function orlavoAll() {
  var i, j, el, blocks;
  try {
    for (i = 0; i < ORLAVO_VIEWS.length; i++) {
      el = orlavoEl('sec-' + ORLAVO_VIEWS[i]);
      if (el) {
        el.style.display = 'block';
      }
      blocks = orlavoBlocks('sec-' + ORLAVO_VIEWS[i]);
      for (j = 0; j < blocks.length; j++) {
        blocks[j].style.display = 'block';
      }
    }
    orlavoShowText('全部展开（三个视图依次排列）');
  } catch (e) {
  }
  return false;
}
