namespace controls_test {}
