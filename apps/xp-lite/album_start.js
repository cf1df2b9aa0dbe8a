try {
  orlavoView('year');
} catch (e) {
}
