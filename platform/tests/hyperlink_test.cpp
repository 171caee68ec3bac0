namespace hyperlink_test {}
