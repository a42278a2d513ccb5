namespace ravlo_helper_placeholder {}
